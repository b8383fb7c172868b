/*
 * Compresses rows of pixels held in memory into JPEG streams through the JPEG library. An encode
 * checks its arguments, runs the library with all state in one struct, then copies the result out
 * and releases what the library holds. Library errors jump back into the run instead of ending the
 * process, and two flags in the struct tell the caller how far it got. The alpha variant splits
 * its pixels into a colour and a grey picture and encodes each the same way.
 */
#include "kit/jpeg_encoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace {

// The library's own error handler ends the process, which would end a test
// that builds fixtures too; this one returns to the encode that failed.
struct returning_error_manager {
    // Must stay the first member: the library hands back a pointer to this part, and the error
    // handler casts it to the whole struct.
    jpeg_error_mgr library;
    std::jmp_buf recovery;
    char message[JMSG_LENGTH_MAX];
};

struct jpeg_encoding {
    jpeg_compress_struct info;
    returning_error_manager errors;
    unsigned char *output;
    unsigned long output_size;
    // Guards the destroy call, since a failure inside the create call leaves no compressor to
    // destroy.
    bool created;
    bool finished;
};

struct encoding_request {
    const u8 *pixels;
    i32 width;
    i32 height;
    i32 components;
    i32 quality;
};

}  // namespace

static void return_from_library_error(j_common_ptr info)
{
    // The library expects this handler not to return, so the text is formatted into the struct
    // first and the jump comes last.
    returning_error_manager *errors = reinterpret_cast<returning_error_manager *>(info->err);
    errors->library.format_message(info, errors->message);
    std::longjmp(errors->recovery, 1);
}

static void ignore_library_message(j_common_ptr) {}

// The state lives in *encoding, outside this frame, so nothing the jump
// skips is left undefined.
static void run_encoding(jpeg_encoding *encoding, const encoding_request *request)
{
    // Clears both flags and the output pointer, so an early failure reads as unfinished.
    std::memset(encoding, 0, sizeof(*encoding));
    encoding->info.err = jpeg_std_error(&encoding->errors.library);
    encoding->errors.library.error_exit = return_from_library_error;
    encoding->errors.library.output_message = ignore_library_message;
    // Has to be armed before the first library call that can fail; a failure later arrives here as
    // a second, non-zero return.
    if (setjmp(encoding->errors.recovery) != 0) return;
    jpeg_create_compress(&encoding->info);
    encoding->created = true;
    // With a null pointer and zero size the library allocates the buffer itself and grows it as
    // needed.
    jpeg_mem_dest(&encoding->info, &encoding->output, &encoding->output_size);
    encoding->info.image_width = JDIMENSION(request->width);
    encoding->info.image_height = JDIMENSION(request->height);
    encoding->info.input_components = request->components;
    encoding->info.in_color_space = request->components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on the input colour space, so that is set first; they also reset the
    // quantisation tables, so the quality must follow.
    jpeg_set_defaults(&encoding->info);
    jpeg_set_quality(&encoding->info, request->quality, TRUE);
    jpeg_start_compress(&encoding->info, TRUE);
    const std::size_t row_size = std::size_t(request->width) * std::size_t(request->components);
    while (encoding->info.next_scanline < encoding->info.image_height) {
        // The library advances next_scanline with each row written, which both moves this pointer
        // and ends the loop: at width 4 with 3 components, row 2 starts at byte 24.
        JSAMPROW row = const_cast<JSAMPROW>(request->pixels + encoding->info.next_scanline * row_size);
        jpeg_write_scanlines(&encoding->info, &row, 1);
    }
    jpeg_finish_compress(&encoding->info);
    encoding->finished = true;
}

bool kit_encode_jpeg(const u8 *pixels, i32 width, i32 height, i32 components, i32 quality, std::vector<u8> *jpeg,
    std::string *problem)
{
    if (!pixels || width < 1 || height < 1 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION ||
        (components != 1 && components != 3) || quality < 1 || quality > 100) {
        *problem = "can't encode a jpeg of " + std::to_string(width) + "x" + std::to_string(height) + " pixels, " +
                   std::to_string(components) + " components, quality " + std::to_string(quality);
        return false;
    }
    const encoding_request request = {pixels, width, height, components, quality};
    jpeg_encoding encoding;
    run_encoding(&encoding, &request);
    if (encoding.finished) {
        jpeg->assign(encoding.output, encoding.output + encoding.output_size);
    } else {
        *problem = std::string("jpeg encoding failed: ") + encoding.errors.message;
    }
    if (encoding.created) jpeg_destroy_compress(&encoding.info);
    std::free(encoding.output);
    return encoding.finished;
}

bool kit_encode_jpeg_with_alpha(const u8 *rgba, i32 width, i32 height, i32 quality, std::vector<u8> *jpeg,
    std::string *problem)
{
    if (!rgba || width < 1 || height < 1) {
        *problem = "can't encode a jpeg of " + std::to_string(width) + "x" + std::to_string(height) + " pixels";
        return false;
    }
    const std::size_t pixel_count = std::size_t(width) * std::size_t(height);
    std::vector<u8> colour(pixel_count * 3), alpha(pixel_count);
    for (std::size_t i = 0; i < pixel_count; i++) {
        // Pixel 2 takes its colour from bytes 8 to 10 and its alpha from byte 11.
        std::memcpy(&colour[3 * i], rgba + 4 * i, 3);
        alpha[i] = rgba[4 * i + 3];
    }
    std::vector<u8> colour_stream, alpha_stream;
    if (!kit_encode_jpeg(colour.data(), width, height, 3, quality, &colour_stream, problem) ||
        !kit_encode_jpeg(alpha.data(), width, height, 1, quality, &alpha_stream, problem))
        return false;
    if (colour_stream.size() > 0xFFFFFF) {
        *problem = "jpeg colour stream of " + std::to_string(colour_stream.size()) + " bytes exceeds its 3-byte length";
        return false;
    }
    const std::size_t length = colour_stream.size();
    // A length of 70000 (0x011170) is written as 01 11 70. The alpha stream gets no length of its
    // own and runs to the end.
    jpeg->assign({u8(length >> 16), u8(length >> 8), u8(length)});
    jpeg->insert(jpeg->end(), colour_stream.begin(), colour_stream.end());
    jpeg->insert(jpeg->end(), alpha_stream.begin(), alpha_stream.end());
    return true;
}
