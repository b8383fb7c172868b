// A local tag file's bytes → the local scan, then the tag read and written.
// Inputs whose first byte is even patch a valid local tag file.
#include "fuzz_tag_folder.h"

#include "foundation/files.h"
#include "foundation/strings.h"
#include "foundation/tag_files.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Set once at start-up from the shared fuzz_folder; every input's files are written beneath it.
static fs::path folder;
static std::vector<u8> valid_file;

static void write_bytes(const fs::path &path, const std::vector<u8> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    open_fuzz_tag_folder("kest-fuzz-local");
    folder = fuzz_folder;
    tag_handle handle = create_local_tag('save', "fuzz", 3);
    tag_file_write(&handle, 0, 40, "a saved game of forty bytes, more or les");
    tag_files_close_all();
    std::ifstream in(folder / "saved games" / "fuzz", std::ios::binary);
    valid_file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The 40 bytes written plus 64 stored around them make 104; any other size means the seed for
    // patching is not what was planned.
    if (valid_file.size() != 104) std::abort();
    // Opening again after the close shows that the scan accepts the seed from its file.
    tag_files_open(false, nullptr, 0, NONE);
    if (find_tag('save', string_to_tag("fuzz", NEW_TAG_IDENTIFIER_FILL)) == NONE) std::abort();
    tag_files_close_all();
    // A second saved game with the same subgroup tag exercises renumbering.
    write_bytes(folder / "saved games" / "another", valid_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, std::size_t size)
{
    if (size > 1 << 16) return 0;
    std::vector<u8> bytes;
    if (size > 0 && (data[0] & 1)) {
        bytes.assign(data + 1, data + size);
    } else {
        bytes = valid_file;
        // Each pair is a position and a value: position 200 wraps to 200 - 104 = 96. A lone last
        // byte is ignored.
        for (std::size_t at = 1; at + 2 <= size; at += 2) bytes[data[at] % bytes.size()] = data[at + 1];
    }
    write_bytes(folder / "saved games" / "fuzz", bytes);
    fs::create_directories(folder / "local" / "units");
    write_bytes(folder / "local" / "units" / "fuzz", bytes);

    // Bit 2 sets the open flag independently of bit 0: 5 gives raw bytes with the flag set, 4 a
    // patched file with it set.
    tag_files_open(size > 0 && (data[0] & 4), nullptr, 0, NONE);
    tag_info pattern;
    reset_tag_info(&pattern);
    tag_handle handles[8];
    i32 count = find_matching_tags(&pattern, handles, 8);
    for (i32 i = 0; i < count; i++) {
        tag_info info;
        if (!get_tag_info(handles[i], &info)) std::abort();
        // The extra byte gives an empty tag a real buffer and makes room for the one-byte read at
        // its end, which must fail.
        std::vector<u8> buffer(std::size_t(info.size) + 1);
        tag_file_read(handles[i], 0, u32(info.size), buffer.data());
        tag_file_read_ahead(handles[i], 0, u32(info.size), buffer.data());
        if (tag_file_read(handles[i], u32(info.size), 1, buffer.data())) std::abort();
    }
    // The write covers offsets 2 to 4, so it crosses the end of a tag shorter than five bytes.
    if (count > 0) tag_file_write(&handles[0], 2, 3, "abc");
    tag_files_close_all();
    return 0;
}
