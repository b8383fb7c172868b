/*
 * Decodes JPEG streams held in memory into grey, colour, four-byte or 16-bit pixels, or reads just
 * their dimensions. The public functions check the request, and each stream then goes through
 * run_decoder, which sets up the library, runs one step function and tears the library down. The
 * library takes its input from the memory callbacks and leaves a failed step by a jump back into
 * run_decoder. Colour with alpha is two complete streams, decoded one after the other into
 * separate planes that are then interleaved or packed.
 */
#include "render/jpeg.h"

#include "foundation/errors.h"
#include "foundation/system.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include <jpeglib.h>

// The header declares the fill callback as returning int without including jpeglib.h. Its address
// goes into a library field that returns boolean, so both have to be one type.
static_assert(std::is_same_v<boolean, int>, "the source callbacks are declared with the library's boolean");

namespace {

// The library's own error handler ends the process; ours returns to the
// decode that was running, which reports the library's message and fails.
struct returning_error_manager {
    // Has to stay the first member: the library keeps a pointer to this part only, and
    // return_from_library_error casts it back to the whole struct.
    jpeg_error_mgr library;
    std::jmp_buf recovery;
    char message[JMSG_LENGTH_MAX];
};

struct memory_source {
    // First for the same reason: jpeg_memory_init_source casts info->src back to a memory_source.
    jpeg_source_mgr library;
    const JOCTET *data;
    std::size_t size;
};

struct jpeg_decoder {
    jpeg_decompress_struct info;
    returning_error_manager errors;
    memory_source source;
    bool created;
    bool succeeded;
};

// One plain decode: rows of width × bytes per pixel.
struct plain_request {
    u8 *destination;
    i32 width;
    i32 height;
    i32 bytes_per_pixel;
    bool fancy_upsampling;
};

}  // namespace

static const JOCTET end_of_input[2] = {0xFF, JPEG_EOI};

void jpeg_memory_init_source(jpeg_decompress_struct *info)
{
    memory_source *source = reinterpret_cast<memory_source *>(info->src);
    source->library.next_input_byte = source->data;
    source->library.bytes_in_buffer = source->size;
}

int jpeg_memory_fill_input_buffer(jpeg_decompress_struct *info)
{
    info->src->next_input_byte = end_of_input;
    info->src->bytes_in_buffer = sizeof(end_of_input);
    // TRUE says that bytes are available; FALSE would make the library suspend. Once the marker is
    // used up, the next call hands it out again.
    return TRUE;
}

void jpeg_memory_skip_input_data(jpeg_decompress_struct *info, long count)
{
    if (count <= 0) return;
    // With 10 bytes left, skipping 4 leaves 6, while skipping 10 or 40 goes straight to the end
    // marker, so the pointer is not moved beyond the buffer.
    if (std::size_t(count) >= info->src->bytes_in_buffer) {
        jpeg_memory_fill_input_buffer(info);
        return;
    }
    info->src->next_input_byte += count;
    info->src->bytes_in_buffer -= std::size_t(count);
}

static void jpeg_memory_term_source(j_decompress_ptr) {}

// The library requires that error_exit does not return. The message is formatted first, into the
// decoder's own storage, so that run_decoder can still read it after the jump.
static void return_from_library_error(j_common_ptr info)
{
    returning_error_manager *errors = reinterpret_cast<returning_error_manager *>(info->err);
    errors->library.format_message(info, errors->message);
    std::longjmp(errors->recovery, 1);
}

// Warnings about damaged data are not errors: the picture decodes as well as
// it can.
static void ignore_library_message(j_common_ptr) {}

// Creates the decompressor over (data, size) and runs step; any error inside
// the library comes back here. The state lives in *decoder, outside this
// frame, so nothing the jump skips is left undefined.
static bool run_decoder(jpeg_decoder *decoder, const void *data, i32 size, bool (*step)(jpeg_decoder *, void *),
    void *context)
{
    std::memset(decoder, 0, sizeof(*decoder));
    // The handlers go in before jpeg_create_decompress, which can itself fail and which clears the
    // rest of the struct but keeps err. That is also why info.src is set only after it.
    decoder->info.err = jpeg_std_error(&decoder->errors.library);
    decoder->errors.library.error_exit = return_from_library_error;
    decoder->errors.library.output_message = ignore_library_message;
    // Gives 0 when first called and 1 after a library error. A step that returns false by itself
    // has already reported why and does not reach the else branch.
    if (setjmp(decoder->errors.recovery) == 0) {
        jpeg_create_decompress(&decoder->info);
        decoder->created = true;
        decoder->source.library.init_source = jpeg_memory_init_source;
        decoder->source.library.fill_input_buffer = jpeg_memory_fill_input_buffer;
        decoder->source.library.skip_input_data = jpeg_memory_skip_input_data;
        decoder->source.library.resync_to_restart = jpeg_resync_to_restart;
        decoder->source.library.term_source = jpeg_memory_term_source;
        decoder->source.data = static_cast<const JOCTET *>(data);
        decoder->source.size = std::size_t(size);
        decoder->info.src = &decoder->source.library;
        decoder->succeeded = step(decoder, context);
    } else {
        report_error(error_data_corrupted, __FILE__, __LINE__, "jpeg data can't be decoded: %s",
            decoder->errors.message);
        decoder->succeeded = false;
    }
    // Runs on both paths and frees what the library allocated for this decode, the scratch row
    // included. If creation itself failed, created is still false from the memset.
    if (decoder->created) jpeg_destroy_decompress(&decoder->info);
    return decoder->succeeded;
}

static bool data_present(const void *data, i32 size)
{
    if (data && size > 0) return true;
    report_error(error_data_corrupted, __FILE__, __LINE__, "jpeg data is empty");
    return false;
}

static bool picture_size_allowed(i64 width, i64 height)
{
    // The limit is on the product, not on each side: 16384 × 1024 is exactly 16777216 pixels and
    // passes, 4097 × 4096 does not. The 64-bit parameters keep the product of two 32-bit sizes
    // from overflowing.
    if (width * height <= MAXIMUM_JPEG_PIXELS) return true;
    report_error(error_data_mismatch, __FILE__, __LINE__, "jpeg picture of %lldx%lld pixels is too large",
        (long long)width, (long long)height);
    return false;
}

static bool read_header(jpeg_decoder *decoder)
{
    jpeg_read_header(&decoder->info, TRUE);
    return picture_size_allowed(decoder->info.image_width, decoder->info.image_height);
}

// The output settings are made between jpeg_read_header, which sets them to defaults, and
// jpeg_start_decompress, which fixes them for the whole picture. Moved to either side, they would
// be lost or come too late.
static bool decode_plain_step(jpeg_decoder *decoder, void *context)
{
    plain_request *request = static_cast<plain_request *>(context);
    jpeg_decompress_struct *info = &decoder->info;
    if (!read_header(decoder)) return false;

    const bool grey = request->bytes_per_pixel == 1;
    if (info->num_components != request->bytes_per_pixel) {
        report_error(error_data_mismatch, __FILE__, __LINE__, "jpeg data has %d components, not %d",
            info->num_components, request->bytes_per_pixel);
        return false;
    }
    const i32 image_width = i32(info->image_width);
    // Only decode_plain's copy of the request is changed, so the caller does not learn the size
    // from here and must have made the destination large enough beforehand.
    if (request->width == NONE) request->width = image_width;
    if (request->height == NONE) request->height = i32(info->image_height);
    // A width above the picture's is refused, but a greater height is accepted and the rows below
    // the picture become 0.
    if (request->width < 1 || request->width > image_width || request->height < 1) {
        report_error(error_data_mismatch, __FILE__, __LINE__, "jpeg picture of %dx%u pixels can't be decoded at %dx%d",
            image_width, info->image_height, request->width, request->height);
        return false;
    }
    if (!picture_size_allowed(request->width, request->height)) return false;

    // Only these scales are taken, each never narrower than the request.
    u32 denominator = 1;
    while (denominator < 8 && image_width / request->width >= i32(denominator * 2)) denominator *= 2;
    // A picture 1000 wide asked at 300 gives a quotient of 3, so 1/2 is taken and the rows of 500
    // are cut to 300. Asked at 250 the quotient is 4, and 1/4 fits exactly.
    info->scale_num = 1;
    info->scale_denom = denominator;
    info->dct_method = JDCT_IFAST;
    info->do_fancy_upsampling = request->fancy_upsampling ? TRUE : FALSE;
    info->out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(info);
    if (info->output_components != request->bytes_per_pixel) {
        report_error(error_data_mismatch, __FILE__, __LINE__, "jpeg data decodes to %d components, not %d",
            info->output_components, request->bytes_per_pixel);
        return false;
    }

    // Rows go straight into the destination when they fit it exactly; any
    // other row (wider than asked, or below the asked height) passes through
    // one scratch row and is cut to fit.
    const std::size_t row_size = std::size_t(request->width) * std::size_t(request->bytes_per_pixel);
    const std::size_t output_row_size = std::size_t(info->output_width) * std::size_t(info->output_components);
    const std::size_t copied_size = output_row_size < row_size ? output_row_size : row_size;
    const u32 height = u32(request->height);
    // Comes from the library's image pool, so it needs no release here, even when an error jumps
    // out of this function.
    JSAMPARRAY scratch = (*info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE,
        JDIMENSION(output_row_size), 1);
    u32 rows_written = 0;
    bool complete = true;
    // Rows below the asked height are read too, because jpeg_finish_decompress treats unread rows
    // as an error.
    while (info->output_scanline < info->output_height) {
        const u32 row = info->output_scanline;
        u8 *destination_row = row < height ? request->destination + std::size_t(row) * row_size : nullptr;
        JSAMPROW target = destination_row && output_row_size == row_size ? destination_row : scratch[0];
        if (jpeg_read_scanlines(info, &target, 1) < 1) {
            complete = false;
            break;
        }
        if (!destination_row) continue;
        if (target != destination_row) {
            std::memcpy(destination_row, target, copied_size);
            std::memset(destination_row + copied_size, 0, row_size - copied_size);
        }
        rows_written = row + 1;
    }
    // Clears what the picture did not reach: 64 rows asked of a 48-row picture leave rows_written
    // at 48, and the last 16 rows are zeroed. It also runs after an early break, before the
    // failure is reported.
    if (rows_written < height)
        std::memset(request->destination + std::size_t(rows_written) * row_size, 0,
            std::size_t(height - rows_written) * row_size);
    if (!complete) {
        report_error(error_data_corrupted, __FILE__, __LINE__, "jpeg data ended after %u of %u rows",
            info->output_scanline, info->output_height);
        return false;
    }
    jpeg_finish_decompress(info);
    return true;
}

static bool decode_plain(u8 *destination, const void *data, i32 size, i32 width, i32 height, i32 bytes_per_pixel,
    bool fancy_upsampling)
{
    if (!data_present(data, size)) return false;
    plain_request request = {destination, width, height, bytes_per_pixel, fancy_upsampling};
    jpeg_decoder decoder;
    return run_decoder(&decoder, data, size, decode_plain_step, &request);
}

static bool request_allowed(const void *destination, i32 width, i32 height)
{
    if (destination && width >= 1 && height >= 1) return picture_size_allowed(width, height);
    report_error(error_data_mismatch, __FILE__, __LINE__, "jpeg decode can't make a picture of %dx%d pixels", width,
        height);
    return false;
}

// A colour-plus-alpha stream: a 3-byte big-endian length L, L bytes of colour
// stream, and the alpha stream in the rest. Each area holds width × height
// pixels, 3 bytes each for colour and 1 for alpha.
static bool decode_colour_and_alpha(u8 *colour, u8 *alpha, const void *data, i32 size, i32 width, i32 height,
    bool fancy_upsampling)
{
    if (!data_present(data, size)) return false;
    const u8 *bytes = static_cast<const u8 *>(data);
    // The bytes 0, 1, 44 give 256 + 44 = 300: the colour stream is bytes 3 to 302 and the alpha
    // stream starts at byte 303.
    const i32 colour_size = size < 3 ? NONE : i32(bytes[0]) << 16 | i32(bytes[1]) << 8 | i32(bytes[2]);
    // A length of 0, or one that leaves no bytes for alpha, passes here and is refused by
    // data_present inside decode_plain.
    if (colour_size < 0 || colour_size > size - 3) {
        report_error(error_data_corrupted, __FILE__, __LINE__,
            "jpeg colour stream of %d bytes runs past the %d bytes of data", colour_size, size);
        return false;
    }
    return decode_plain(colour, bytes + 3, colour_size, width, height, 3, fancy_upsampling) &&
           decode_plain(alpha, bytes + 3 + colour_size, size - 3 - colour_size, width, height, 1, fancy_upsampling);
}

bool decompress_jpeg(void *destination, const void *data, i32 size, i32 width, i32 height, i16 bytes_per_pixel,
    bool fancy_upsampling)
{
    if (bytes_per_pixel == 1 || bytes_per_pixel == 3) {
        // A size of NONE counts as 1 for this check only, since the real one is known after the
        // header; decode_plain_step then tests it against the limit.
        if (!request_allowed(destination, width == NONE ? 1 : width, height == NONE ? 1 : height)) return false;
        return decode_plain(static_cast<u8 *>(destination), data, size, width, height, bytes_per_pixel,
            fancy_upsampling);
    }
    if (bytes_per_pixel != 4) {
        report_error(error_data_mismatch, __FILE__, __LINE__, "jpeg data can't be decoded to %d bytes a pixel",
            bytes_per_pixel);
        return false;
    }
    if (!request_allowed(destination, width, height)) return false;
    const std::size_t pixel_count = std::size_t(width) * std::size_t(height);
    // One block holds both planes, 3 bytes a pixel of colour and then 1 of alpha. It is released
    // below whether or not the decode worked.
    u8 *area = static_cast<u8 *>(allocate_pointer(4 * pixel_count));
    if (!area) return false;
    const u8 *colour = area;
    const u8 *alpha = area + 3 * pixel_count;
    const bool decoded = decode_colour_and_alpha(area, area + 3 * pixel_count, data, size, width, height,
        fancy_upsampling);
    if (decoded) {
        u8 *pixel = static_cast<u8 *>(destination);
        for (std::size_t i = 0; i < pixel_count; i++, pixel += 4) {
            pixel[0] = colour[3 * i];
            pixel[1] = colour[3 * i + 1];
            pixel[2] = colour[3 * i + 2];
            pixel[3] = alpha[i];
        }
    }
    dispose_pointer(area);
    return decoded;
}

bool decompress_jpeg_5551(void *destination, const void *data, i32 size, i32 width, i32 height, i16 mode)
{
    if (!request_allowed(destination, width, height)) return false;
    u8 *bytes = static_cast<u8 *>(destination);
    const std::size_t pixel_count = std::size_t(width) * std::size_t(height);
    const bool with_alpha = mode == 4;
    const bool decoded = with_alpha
        ? decode_colour_and_alpha(bytes, bytes + 3 * pixel_count, data, size, width, height, false)
        : decode_plain(bytes, data, size, width, height, 3, false);
    if (!decoded) return false;
    // In place, front to back: pixel i is written to bytes 2i and 2i + 1,
    // which no later pixel's colour (from 3i + 3 on) or alpha (from 3 ×
    // pixel count on) occupies.
    for (std::size_t i = 0; i < pixel_count; i++) {
        const u8 *colour = bytes + 3 * i;
        const u16 alpha_bit = with_alpha ? bytes[3 * pixel_count + i] >> 7 : 1;
        // Keeps the top five bits of each colour. For 255, 128, 8 with the alpha bit set, the
        // parts are 0xF800, 0x0400, 0x0002 and 1, together 0xFC03.
        const u16 pixel = u16((colour[0] & 0xF8) << 8 | (colour[1] & 0xF8) << 3 | (colour[2] & 0xF8) >> 2 | alpha_bit);
        std::memcpy(bytes + 2 * i, &pixel, sizeof(pixel));
    }
    return true;
}

static bool read_dimensions_step(jpeg_decoder *decoder, void *context)
{
    // Calls the library directly instead of read_header, so the dimensions of a picture above the
    // pixel limit are still given.
    jpeg_read_header(&decoder->info, TRUE);
    i32 *dimensions = static_cast<i32 *>(context);
    dimensions[0] = i32(decoder->info.image_width);
    dimensions[1] = i32(decoder->info.image_height);
    return true;
}

bool get_jpeg_dimensions(const void *data, i32 size, i32 *width, i32 *height)
{
    i32 dimensions[2] = {0, 0};
    jpeg_decoder decoder;
    const bool read = data_present(data, size) && run_decoder(&decoder, data, size, read_dimensions_step, dimensions);
    *width = read ? dimensions[0] : 0;
    *height = read ? dimensions[1] : 0;
    return read;
}
