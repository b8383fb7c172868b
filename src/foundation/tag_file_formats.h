// The byte layouts of tags, local tag files and monolithic tag files, the
// folder of each tag group and the tag handle. All multi-byte fields are
// big-endian on disk; the descriptors convert them.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"

struct file_specification;

constexpr tag TAG_HEADER_SIGNATURE = 'kst2';
constexpr tag TAG_FILE_HEADER_SIGNATURE = 'dng2';

constexpr i32 TAG_NAME_SIZE = 32;             // at most 31 characters and a NUL
constexpr i32 TAG_FILE_DESCRIPTION_SIZE = 64; // at most 63 characters and a NUL
constexpr u32 MAXIMUM_TAG_DATA_SIZE = 0x8000000;
constexpr i32 MAXIMUM_TAG_FILE_TAGS = 16383;  // a monolithic file's tag count
constexpr u32 LOCAL_TAG_DATA_OFFSET = 64;

// tag_header flags
constexpr u8 TAG_HEADER_HIDDEN = 1;

// tag_file_header kinds
enum : u16 {
    tag_file_kind_patch = 1,
    tag_file_kind_plugin = 2,
    tag_file_kind_base = 3,
    tag_file_kind_map_cache = 4,
};
constexpr u16 MAP_CACHE_TAG_FILE_WORD = 65535;

// tag_file_header flags
constexpr u32 TAG_FILE_HAS_GAME_CONTENT = 1;

struct tag_header {
    u16 identifier;    // in memory the slot's identifier; 0 a free slot
    u8 flags;
    u8 type;           // in a monolithic file the kind of that file
    char name[TAG_NAME_SIZE];
    tag group_tag;
    tag subgroup_tag;
    u32 data_offset;   // absolute in a monolithic file; 64 in a local file
    u32 data_size;
    i32 owning_file;   // in memory the tag file index; -1 for a local tag
    u16 version;
    u8 file_class;
    u8 reserved;
    tag signature;     // 'kst2'
};
static_assert(sizeof(tag_header) == 64);

struct tag_file_header {
    u16 kind;
    u16 word;
    char name[TAG_NAME_SIZE];
    char description[TAG_FILE_DESCRIPTION_SIZE];  // for plugins the web address
    u16 entry_point_count;
    u16 tag_count;
    u32 content_checksum;  // CRC-32 of all tags' data bytes in file order
    u32 flags;
    u32 file_size;
    u32 header_crc;        // of the big-endian header with this field 0; never checked
    u8 reserved[4];
    tag signature;         // 'dng2'
};
static_assert(sizeof(tag_file_header) == 128);

struct tag_file_entry_point {
    tag mesh_tag;
    u32 revision;
    u8 reserved[4];
    u32 word;
    char name[TAG_NAME_SIZE];
    char description[TAG_FILE_DESCRIPTION_SIZE];
};
static_assert(sizeof(tag_file_entry_point) == 112);

inline constexpr byte_swap_code tag_header_descriptor[] = {
    -100, 1, -2, 1, 1, 32, -4, -4, -4, -4, -4, -2, 1, 1, -4, -101};
inline constexpr byte_swap_code tag_file_header_descriptor[] = {
    -100, 1, -2, -2, 32, 64, -2, -2, -4, -4, -4, -4, 4, -4, -101};
inline constexpr byte_swap_code tag_file_entry_point_descriptor[] = {
    -100, 1, -4, -4, 4, -4, 32, 64, -101};
static_assert(byte_swap_descriptor_covers<tag_header>(tag_header_descriptor));
static_assert(byte_swap_descriptor_covers<tag_file_header>(tag_file_header_descriptor));
static_assert(byte_swap_descriptor_covers<tag_file_entry_point>(tag_file_entry_point_descriptor));

inline constexpr byte_swap_record tag_header_record = {
    "tag_header", sizeof(tag_header), tag_header_descriptor};
inline constexpr byte_swap_record tag_file_header_record = {
    "tag_file_header", sizeof(tag_file_header), tag_file_header_descriptor};
inline constexpr byte_swap_record tag_file_entry_point_record = {
    "tag_file_entry_point", sizeof(tag_file_entry_point), tag_file_entry_point_descriptor};

// Swap in place between disk and memory order (the same call both ways).
void byte_swap_tag_headers(tag_header *headers, i32 count);
void byte_swap_tag_file_header(tag_file_header *header);
void byte_swap_tag_file_entry_points(tag_file_entry_point *entry_points, i32 count);

// (identifier << 16) | index into the tag header table; NONE is -1.
typedef i32 tag_handle;
constexpr i32 MAXIMUM_TAG_HEADERS = 16384;

constexpr tag_handle make_tag_handle(u16 identifier, u16 index)
{
    return tag_handle((u32(identifier) << 16) | u32(index));
}
constexpr u16 tag_handle_identifier(tag_handle handle) { return u16(u32(handle) >> 16); }
constexpr u16 tag_handle_index(tag_handle handle) { return u16(u32(handle) & 0xFFFF); }

// Tag group folders. Flags: bit 0 game content; bit 1 the folder stands at the
// top level of root 0 and its tags are never packed into a monolithic file;
// bit 2 a colliding local subgroup tag is renumbered when the folder is scanned.
constexpr u32 TAG_FOLDER_GAME_CONTENT = 1;
constexpr u32 TAG_FOLDER_TOP_LEVEL = 2;
constexpr u32 TAG_FOLDER_RENUMBER = 4;

struct tag_group_folder {
    const char *folder_name;
    u32 flags;
    tag group_tag;
    u16 version;
    u8 file_class;
};

constexpr i32 NUMBER_OF_TAG_GROUP_FOLDERS = 35;
extern const tag_group_folder tag_group_folders[NUMBER_OF_TAG_GROUP_FOLDERS];

// The group's row, or NULL when the group has no folder.
const tag_group_folder *find_tag_group_folder(tag group_tag);

// Name sanitising, in place: '\', '/', '|', '"', '<', '>', '*', '?' and ':'
// become '_', a character that would end beyond byte 31 cuts the name, and
// trailing dots and spaces go. True when a character was replaced or the name
// was cut: such a name is bad where a name must already be sanitised.
bool sanitize_tag_name(char *name);
// Whether a stored name (TAG_NAME_SIZE bytes, maybe unterminated) is NUL
// terminated and already sanitised.
bool tag_name_is_sanitized(const char *name);

// A file name whose extension is "tag", compared without regard to case.
bool tag_file_name_is_monolithic(const char *file_name);

// The first byte after a monolithic file's tag headers, in 64 bits.
u64 tag_file_data_start(const tag_file_header *header);

// A monolithic file header in memory order against the file's real length:
// signature, tag count, file size equal to the length, and the entry points
// and tag headers within the file.
bool tag_file_header_valid(const tag_file_header *header, i64 file_length);
// A tag header of a monolithic file in memory order: signature, sanitised
// name, size, and its data wholly between the tag headers and the file's end.
bool tag_header_valid(const tag_header *header, const tag_file_header *file_header);
// A local tag file's header in memory order, found in the folder of group_tag.
bool local_tag_header_valid(const tag_header *header, tag group_tag);

// Readers and writers over an open file; headers are in memory order on the
// caller's side. The readers do not validate.
bool read_tag_file_header(file_specification *file, tag_file_header *header);
// Reads the header and checks it against the file's length.
bool read_valid_tag_file_header(file_specification *file, tag_file_header *header);
bool read_tag_file_entry_points(file_specification *file, const tag_file_header *header,
    tag_file_entry_point *entry_points);
bool read_tag_file_tag_headers(file_specification *file, const tag_file_header *header,
    tag_header *headers);
// Writes the header at offset 0, big-endian, with its header CRC computed.
bool write_tag_file_header(file_specification *file, const tag_file_header *header);
bool write_tag_file_entry_points(file_specification *file, const tag_file_entry_point *entry_points,
    i32 count);
bool write_tag_file_tag_headers(file_specification *file, const tag_file_header *header,
    const tag_header *headers);
// The header CRC of a big-endian header (computed with its CRC field 0).
u32 compute_tag_file_header_crc(const tag_file_header *big_endian_header);

// A local tag file: its header at offset 0, the data behind it.
bool read_local_tag_header(file_specification *file, tag_header *header);
bool write_local_tag_header(file_specification *file, const tag_header *header);
