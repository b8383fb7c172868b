// File bytes → a base file that is mounted, then every entry point listed and
// every tag read, directly and through the read-ahead window. Inputs whose
// first byte is even patch a valid file written by the game's writer.
#include "fuzz_tag_folder.h"

#include "foundation/files.h"
#include "foundation/strings.h"
#include "foundation/tag_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Start-up builds four tags, has the game's writer pack them into small.tag, keeps that file's
// bytes in valid_file and checks that they mount. Each input then overwrites small.tag, with its
// own bytes or an edited copy of valid_file, and goes through initialize, open, query and close.
// The checks look for agreement: names and descriptions must end within their limits, a found
// handle must have info, and both ways of reading must give the same result.
static fs::path folder;
static std::vector<u8> valid_file;

// Stores the high byte first whatever the host's order: 0x01020304 becomes 01 02 03 04.
static void put_u32(u8 *bytes, u32 value)
{
    bytes[0] = u8(value >> 24);
    bytes[1] = u8(value >> 16);
    bytes[2] = u8(value >> 8);
    bytes[3] = u8(value);
}

// Truncating matters because the same path is rewritten for each input: a shorter file must not
// keep the tail of a longer one.
static void write_bytes(const fs::path &path, const u8 *bytes, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes), std::streamsize(size));
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    open_fuzz_tag_folder("kest-fuzz-monolithic");
    folder = fuzz_folder;
    fs::create_directories(folder / "tags");

    u8 mesh[200] = {};
    // The mesh refers to its string list by tag code, and the check below expects the entry
    // point's description to be that list's first line, cut at the \r.
    put_u32(mesh + 140, string_to_tag("strings", NEW_TAG_IDENTIFIER_FILL));
    // Longer than one 5000-byte read-ahead piece, so this tag takes four pieces to read back.
    std::vector<u8> big(20000);
    for (std::size_t i = 0; i < big.size(); i++) big[i] = u8(i * 7);
    tag_handle handles[4] = {create_local_tag('mesh', "fuzz map", 11), create_local_tag('stli', "strings", 1),
        create_local_tag('unit', "unit", 2), create_local_tag('obje', "object", 1)};
    tag_file_write(&handles[0], 0, sizeof(mesh), mesh);
    tag_file_write(&handles[1], 0, 14, "A map\rmore...");
    tag_file_write(&handles[2], 0, u32(big.size()), big.data());
    tag_file_write(&handles[3], 0, 3, "obj");
    file_specification target;
    initialize_file_specification(&target, file_root_program);
    add_folder_to_specification(&target, "tags");
    set_file_name(&target, "small.tag");
    write_monolithic_tag_file(&target, "fuzz", tag_file_kind_base, 0, handles, 4);
    tag_files_close_all();
    // With the local tags gone, the four tags counted below have to come from small.tag.
    fs::remove_all(folder / "local");
    std::ifstream in(folder / "tags" / "small.tag", std::ios::binary);
    valid_file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The template must mount whole, or the patched inputs test little.
    tag_files_initialize();
    tag_files_open(false, nullptr, 0, NONE);
    tag_info pattern;
    reset_tag_info(&pattern);
    tag_file_entry_point_listing entry_point;
    if (find_matching_tags(&pattern, nullptr, -1) != 4 || get_tag_file_entry_points(&entry_point) != 1 ||
        std::strcmp(entry_point.description, "A map") != 0)
        std::abort();
    tag_files_close_all();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, std::size_t size)
{
    if (size > 1 << 20) return 0;
    std::vector<u8> bytes;
    if (size > 0 && (data[0] & 1)) {
        bytes.assign(data + 1, data + size);
    } else {
        // An empty input also lands here and mounts the template unchanged.
        bytes = valid_file;
        std::size_t at = 1;
        if (size > 1 && (data[0] & 2)) {
            // The second byte moves the end of the file by -128 to +127 bytes: 0 cuts 128 bytes,
            // 255 appends 127 zeros. The sum is signed so that a cut past the start gives an empty
            // file, not a huge size.
            i64 length = i64(bytes.size()) + data[1] - 128;
            bytes.resize(std::size_t(length > 0 ? length : 0));
            at = 2;
        }
        for (; at + 3 <= size; at += 3) {
            // An empty file would make the modulo below divide by zero.
            if (bytes.empty()) break;
            std::size_t offset = ((std::size_t(data[at]) << 8) | data[at + 1]) % bytes.size();
            bytes[offset] = data[at + 2];
        }
    }
    write_bytes(folder / "tags" / "small.tag", bytes.data(), bytes.size());

    // As at start-up, so the base file's entry points are read each time.
    tag_files_initialize();
    tag_files_open(false, nullptr, 0, NONE);
    static tag_file_entry_point_listing records[MAXIMUM_TAG_FILE_ENTRY_POINTS];
    i32 count = get_tag_file_entry_points(records);
    for (i32 i = 0; i < count; i++) {
        if (std::strlen(records[i].name) >= TAG_NAME_SIZE) std::abort();
        if (std::strlen(records[i].description) >= TAG_FILE_DESCRIPTION_SIZE) std::abort();
    }

    tag_info pattern;
    reset_tag_info(&pattern);
    static tag_handle handles[MAXIMUM_TAG_HEADERS];
    i32 tags = find_matching_tags(&pattern, handles, MAXIMUM_TAG_HEADERS);
    static u8 direct[1 << 20], ahead[1 << 20];
    for (i32 i = 0; i < tags; i++) {
        tag_info info;
        if (!get_tag_info(handles[i], &info)) std::abort();
        // The unsigned cast makes a negative size count as a huge one, so it too is capped at the
        // buffer's 1048576 bytes.
        u32 length = u32(info.size) < sizeof(direct) ? u32(info.size) : sizeof(direct);
        bool read = tag_file_read(handles[i], 0, length, direct);
        // A length of 12000 is read as 5000, 5000 and 2000. Each piece must succeed or fail just
        // as the single direct read did.
        for (u32 at = 0; at < length; at += 5000) {
            u32 piece = length - at < 5000 ? length - at : 5000;
            if (tag_file_read_ahead(handles[i], at, piece, ahead + at) != read) std::abort();
        }
        if (read && std::memcmp(direct, ahead, length) != 0) std::abort();
        tag_file_read(handles[i], u32(info.size), 1, direct);  // past the end: refused
    }
    tag_files_close_all();
    return 0;
}
