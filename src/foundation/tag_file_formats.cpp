/*
 * Moves tag headers between their big-endian disk form and memory, and checks them against the
 * file that holds them. A monolithic file has a file header, entry points, tag headers and then
 * the data, so the file header is read first: its counts give the place and size of the rest. A
 * local file has one tag header at offset 0. Readers swap the caller's buffer in place after a
 * successful read, while writers swap copies. The validity checks expect memory order, so they
 * come after the swap.
 */
#include "foundation/tag_file_formats.h"

#include "platform/text_encoding.h"
#include "foundation/crc.h"
#include "foundation/files.h"

#include <cstring>

// Columns follow tag_group_folder: name, flags, group tag, version, file class. Flags are added
// bits, so 6 is TAG_FOLDER_TOP_LEVEL with TAG_FOLDER_RENUMBER. Keep NUMBER_OF_TAG_GROUP_FOLDERS
// equal to the rows: with fewer rows the remaining entries would have a NULL folder_name.
const tag_group_folder tag_group_folders[NUMBER_OF_TAG_GROUP_FOLDERS] = {
    {"ambient sounds", 0, 'amso', 1, 0},
    {"artifacts", 1, 'arti', 1, 0},
    {"collection references", 0, 'core', 1, 0},
    {"collections", 1, '.256', 4, 1},
    {"dialog string lists", 0, 'ditl', 1, 2},
    {"dialogs", 0, 'bina', 1, 0},
    {"fonts", 0, 'font', 1, 2},
    {"interface", 0, 'inte', 1, 0},
    {"lightning", 1, 'ligh', 1, 0},
    {"local physics", 0, 'phys', 1, 0},
    {"local projectile groups", 0, 'lpgr', 1, 0},
    {"media types", 1, 'medi', 1, 0},
    {"mesh effect", 1, 'meef', 1, 0},
    {"mesh lighting", 0, 'meli', 1, 0},
    {"meshes", 1, 'mesh', 11, 0},
    {"monsters", 1, 'mons', 1, 0},
    {"objects", 1, 'obje', 1, 0},
    {"observer constants", 0, 'obpc', 1, 0},
    {"particle systems", 1, 'part', 1, 0},
    {"preferences", 2, 'pref', 1, 0},
    {"projectile groups", 1, 'prgr', 1, 0},
    {"projectiles", 1, 'proj', 2, 0},
    {"recordings", 6, 'reco', 3, 0},
    {"saved games", 6, 'save', 3, 0},
    {"scenery", 1, 'scen', 2, 0},
    {"sound lists", 0, 'soli', 1, 0},
    {"sounds", 0, 'soun', 1, 0},
    {"string lists", 0, 'stli', 1, 2},
    {"text", 0, 'text', 1, 0},
    {"templates", 0, 'temp', 1, 0},
    {"units", 1, 'unit', 2, 0},
    {"wind", 1, 'wind', 1, 0},
    {"connectors", 1, 'conn', 1, 0},
    {"preloaded data", 0, 'prel', 1, 0},
    {"formations", 0, 'form', 1, 0},
};

// The result points into the static table and is not the caller's to free.
const tag_group_folder *find_tag_group_folder(tag group_tag)
{
    for (const tag_group_folder &folder : tag_group_folders) {
        if (folder.group_tag == group_tag) return &folder;
    }
    return nullptr;
}

void byte_swap_tag_headers(tag_header *headers, i32 count)
{
    byte_swap_data(tag_header_record.label, headers, sizeof(tag_header), count, tag_header_descriptor);
}

void byte_swap_tag_file_header(tag_file_header *header)
{
    byte_swap_data(tag_file_header_record.label, header, sizeof(tag_file_header), 1, tag_file_header_descriptor);
}

void byte_swap_tag_file_entry_points(tag_file_entry_point *entry_points, i32 count)
{
    byte_swap_data(tag_file_entry_point_record.label, entry_points, sizeof(tag_file_entry_point), count,
        tag_file_entry_point_descriptor);
}

static bool is_forbidden_in_name(u16 character)
{
    switch (character) {
    case '\\': case '/': case '|': case '"': case '<': case '>': case '*': case '?': case ':':
        return true;
    default:
        return false;
    }
}

// name must be NUL-terminated, as the walk runs to the NUL. It steps by whole characters because a
// trail byte can equal a forbidden character, as 0x5C ('\') does in Shift JIS.
bool sanitize_tag_name(char *name)
{
    bool changed = false;
    i32 position = 0;
    while (name[position]) {
        i32 start = position;
        // Only a lead byte and its trail byte make one character here.
        bool pair = is_lead_byte(name + position) && name[position + 1] != 0;
        i32 end = start + (pair ? 2 : 1);
        // Byte 31 is kept for the NUL. A single byte at 30 ends at 31 and stays; a pair starting
        // at 30 would end at 32, so the name is cut at 30.
        if (end > TAG_NAME_SIZE - 1) {
            name[start] = 0;
            changed = true;
            break;
        }
        if (!pair && is_forbidden_in_name(u8(name[start]))) {
            name[start] = '_';
            changed = true;
        }
        position = end;
    }
    // Measured again because the loop may have cut the name. A name of nothing but dots and spaces
    // becomes empty, and trimming does not set changed.
    i32 length = i32(std::strlen(name));
    while (length > 0 && (name[length - 1] == '.' || name[length - 1] == ' ')) name[--length] = 0;
    return changed;
}

bool tag_name_is_sanitized(const char *name)
{
    // Must come first: sanitize_tag_name would run past an unterminated name.
    const void *end = std::memchr(name, 0, TAG_NAME_SIZE);
    if (!end) return false;
    char copy[TAG_NAME_SIZE];
    // Works on a copy, so the stored name is not altered.
    std::memcpy(copy, name, TAG_NAME_SIZE);
    return !sanitize_tag_name(copy);
}

bool tag_file_name_is_monolithic(const char *file_name)
{
    std::size_t length = std::strlen(file_name);
    // A shorter name would put extension before the start of the string. ".tag" alone qualifies.
    if (length < 4) return false;
    const char *extension = file_name + length - 4;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return extension[0] == '.' && lower(extension[1]) == 't' && lower(extension[2]) == 'a' &&
           lower(extension[3]) == 'g';
}

u64 tag_file_data_start(const tag_file_header *header)
{
    // Two entry points and three tags give 128 + 2 * 112 + 3 * 64 = 544.
    return u64(sizeof(tag_file_header)) + u64(header->entry_point_count) * sizeof(tag_file_entry_point) +
           u64(header->tag_count) * sizeof(tag_header);
}

// Once this holds, both tables lie within the file and the counts can size the reads. A file with
// no entry points and no tags passes at exactly 128 bytes. Kind and checksums play no part.
bool tag_file_header_valid(const tag_file_header *header, i64 file_length)
{
    return header->signature == TAG_FILE_HEADER_SIGNATURE && header->tag_count <= MAXIMUM_TAG_FILE_TAGS &&
           u64(header->tag_count) * sizeof(tag_header) < header->file_size && file_length >= 0 &&
           u64(file_length) == header->file_size && tag_file_data_start(header) <= header->file_size;
}

// file_header should have passed tag_file_header_valid, since its counts and size are the bounds
// here. The end is summed in 64 bits: in 32 bits, 0xFFFFFF00 + 0x200 would wrap to 0x100 and seem
// to fit.
bool tag_header_valid(const tag_header *header, const tag_file_header *file_header)
{
    return header->signature == TAG_HEADER_SIGNATURE && tag_name_is_sanitized(header->name) &&
           header->data_size <= MAXIMUM_TAG_DATA_SIZE && header->data_offset >= tag_file_data_start(file_header) &&
           u64(header->data_offset) + header->data_size <= file_header->file_size;
}

// Name, version and data_size play no part in the result.
bool local_tag_header_valid(const tag_header *header, tag group_tag)
{
    return header->data_offset == LOCAL_TAG_DATA_OFFSET && (header->file_class == 255 || header->file_class <= 3) &&
           header->type == 0 && header->group_tag == group_tag && header->signature == TAG_HEADER_SIGNATURE;
}

bool read_tag_file_header(file_specification *file, tag_file_header *header)
{
    if (!file_read_from_position(file, 0, sizeof(*header), header)) return false;
    byte_swap_tag_file_header(header);
    return true;
}

bool read_valid_tag_file_header(file_specification *file, tag_file_header *header)
{
    // The read must succeed before the check, which looks at the swapped fields.
    return read_tag_file_header(file, header) && tag_file_header_valid(header, get_file_length(file));
}

// header must already be in memory order, and entry_points must have room for entry_point_count
// records. With a count of 0 the file is not touched.
bool read_tag_file_entry_points(file_specification *file, const tag_file_header *header,
    tag_file_entry_point *entry_points)
{
    u32 size = u32(header->entry_point_count) * sizeof(tag_file_entry_point);
    if (size == 0) return true;
    if (!file_read_from_position(file, sizeof(tag_file_header), size, entry_points)) return false;
    byte_swap_tag_file_entry_points(entry_points, header->entry_point_count);
    return true;
}

// Tag headers follow the entry points: with two of those they start at 128 + 224 = 352. Even 65535
// entry points keep the offset within 32 bits.
static u32 tag_headers_offset(const tag_file_header *header)
{
    return u32(sizeof(tag_file_header) + u32(header->entry_point_count) * sizeof(tag_file_entry_point));
}

// headers must have room for tag_count records.
bool read_tag_file_tag_headers(file_specification *file, const tag_file_header *header, tag_header *headers)
{
    u32 size = u32(header->tag_count) * sizeof(tag_header);
    if (size == 0) return true;
    if (!file_read_from_position(file, tag_headers_offset(header), size, headers)) return false;
    byte_swap_tag_headers(headers, header->tag_count);
    return true;
}

u32 compute_tag_file_header_crc(const tag_file_header *big_endian_header)
{
    // The copy lets the CRC field be zeroed without changing the caller's header.
    tag_file_header copy = *big_endian_header;
    copy.header_crc = 0;
    u32 crc;
    crc_start(&crc);
    crc_update(&crc, &copy, sizeof(copy));
    return crc;
}

// The caller's header keeps its old header_crc and reserved bytes; the new values go to the file
// alone.
bool write_tag_file_header(file_specification *file, const tag_file_header *header)
{
    tag_file_header copy = *header;
    std::memset(copy.reserved, 0, sizeof(copy.reserved));
    copy.header_crc = 0;
    tag_file_header swapped = copy;
    byte_swap_tag_file_header(&swapped);
    // The CRC is taken over the big-endian bytes but stored in the memory-order copy, so the
    // second swap turns it big-endian with the other fields.
    copy.header_crc = compute_tag_file_header_crc(&swapped);
    swapped = copy;
    byte_swap_tag_file_header(&swapped);
    return file_write_to_position(file, 0, sizeof(swapped), &swapped);
}

// Records go out swapped in batches, so the caller's copies stay as they are.
template <typename record>
static bool write_swapped_records(file_specification *file, u32 position, const record *records, i32 count,
    void (*prepare)(record *))
{
    // Bounds the stack buffer: 256 entry points take 28672 bytes.
    constexpr i32 BATCH = 256;
    record batch[BATCH];
    for (i32 first = 0; first < count; first += BATCH) {
        // 600 records go out as 256, 256 and 88.
        i32 size = count - first < BATCH ? count - first : BATCH;
        for (i32 index = 0; index < size; index++) {
            batch[index] = records[first + index];
            prepare(&batch[index]);
        }
        // A failure here leaves the earlier batches in the file.
        if (!file_write_to_position(file, position + u32(first) * sizeof(record), u32(size) * sizeof(record), batch)) {
            return false;
        }
    }
    return true;
}

bool write_tag_file_entry_points(file_specification *file, const tag_file_entry_point *entry_points, i32 count)
{
    if (count < 0) return false;
    // The record type is spelled out because a lambda converts to the prepare pointer but cannot
    // have its type deduced through it.
    return write_swapped_records<tag_file_entry_point>(file, sizeof(tag_file_header), entry_points, count,
        [](tag_file_entry_point *entry_point) {
            std::memset(entry_point->reserved, 0, sizeof(entry_point->reserved));
            byte_swap_tag_file_entry_points(entry_point, 1);
        });
}

// Pass the same header that goes into the file: its entry_point_count sets the position and its
// tag_count the number of records.
bool write_tag_file_tag_headers(file_specification *file, const tag_file_header *header, const tag_header *headers)
{
    return write_swapped_records<tag_header>(file, tag_headers_offset(header), headers, header->tag_count,
        [](tag_header *swapped) {
            swapped->reserved = 0;
            byte_swap_tag_headers(swapped, 1);
        });
}

bool read_local_tag_header(file_specification *file, tag_header *header)
{
    if (!file_read_from_position(file, 0, sizeof(*header), header)) return false;
    byte_swap_tag_headers(header, 1);
    return true;
}

// data_offset is written as given; local_tag_header_valid accepts just 64, directly behind this
// header.
bool write_local_tag_header(file_specification *file, const tag_header *header)
{
    tag_header swapped = *header;
    swapped.reserved = 0;
    byte_swap_tag_headers(&swapped, 1);
    return file_write_to_position(file, 0, sizeof(swapped), &swapped);
}
