/*
 * Checks the on-disk layout of tag files, monolithic and local, against byte images laid out by
 * hand, so that a wrong offset or byte order cannot hide behind a reader and a writer that share
 * the same mistake. base_file builds one small valid image. The tests parse it, patch it to see it
 * refused, or write the same content through the library and compare bytes. The fixture's save
 * puts an image in the program folder, and accepted runs it through the header checks in the order
 * they depend on each other.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/crc.h"
#include "foundation/files.h"
#include "foundation/tag_file_formats.h"
#include "support/program_folder.h"

namespace fs = std::filesystem;

namespace {

// Bytes written field by field, big-endian, independently of the descriptors.
struct image {
    std::vector<u8> bytes;

    void u16_at(std::size_t offset, u16 value)
    {
        grow(offset + 2);
        bytes[offset] = u8(value >> 8);
        bytes[offset + 1] = u8(value);
    }
    // Shifts of 24, 16, 8 and 0 put the highest byte first: 0x12345678 is stored as 12 34 56 78. A
    // four-letter tag constant therefore lands with its letters in reading order.
    void u32_at(std::size_t offset, u32 value)
    {
        grow(offset + 4);
        for (int i = 0; i < 4; i++) bytes[offset + i] = u8(value >> (24 - 8 * i));
    }
    // Clears the whole field before copying, so a shorter text laid over a longer one leaves no
    // old letters. A text that fills the field or exceeds it is cut and gets no terminating NUL.
    void text_at(std::size_t offset, const std::string &text, std::size_t field)
    {
        grow(offset + field);
        std::memset(&bytes[offset], 0, field);
        std::memcpy(&bytes[offset], text.data(), std::min(text.size(), field));
    }
    u32 u32_from(std::size_t offset) const
    {
        return (u32(bytes[offset]) << 24) | (u32(bytes[offset + 1]) << 16) | (u32(bytes[offset + 2]) << 8) |
               u32(bytes[offset + 3]);
    }
    // Only lengthens the image, with zero bytes, so fields can be set in any order and the gaps
    // between them read as zero. It may reallocate, so pointers into bytes are taken after the
    // call.
    void grow(std::size_t size)
    {
        if (bytes.size() < size) bytes.resize(size, 0);
    }
};

// Lays out one 64-byte tag header starting at at. Identifier, flags and class are zero and the
// version is 3; the 0xFFFFFFFF at 52 is an owning file of -1. A test that needs other values
// overwrites the bytes afterwards, as the descriptor test does with bytes 0, 2 and 58.
void put_tag_header(image &file, std::size_t at, const std::string &name, tag group, tag subgroup, u32 offset,
    u32 size, u8 type)
{
    file.grow(at + 64);
    file.u16_at(at + 0, 0);
    file.bytes[at + 2] = 0;
    file.bytes[at + 3] = type;
    file.text_at(at + 4, name, 32);
    file.u32_at(at + 36, group);
    file.u32_at(at + 40, subgroup);
    file.u32_at(at + 44, offset);
    file.u32_at(at + 48, size);
    file.u32_at(at + 52, 0xFFFFFFFF);
    file.u16_at(at + 56, 3);
    file.bytes[at + 58] = 0;
    file.bytes[at + 59] = 0;
    file.u32_at(at + 60, 'kst2');
}

// A base file: one entry point, two tags ("hello" and "world!!").
constexpr std::size_t ENTRY_AT = 128, TAGS_AT = 240, DATA_AT = 368, FILE_SIZE = 380;

// The offsets chain together: a 128-byte file header, one 112-byte entry point up to 240, two
// 64-byte tag headers up to 368, then 12 bytes of data, which makes 380. The size field at 112
// must state this total. The header CRC at 116 stays zero, and the tests expect the image to be
// accepted that way.
image base_file()
{
    image file;
    file.u16_at(0, 3);
    file.u16_at(2, 7);
    file.text_at(4, "small.tag", 32);
    file.text_at(36, "the base", 64);
    file.u16_at(100, 1);
    file.u16_at(102, 2);
    file.u32_at(104, 0x12345678);
    file.u32_at(108, 1);
    file.u32_at(112, FILE_SIZE);
    file.u32_at(116, 0);
    file.u32_at(124, 'dng2');
    file.u32_at(ENTRY_AT + 0, 'm001');
    file.u32_at(ENTRY_AT + 4, 0x102);
    file.u32_at(ENTRY_AT + 12, 0);
    file.text_at(ENTRY_AT + 16, "first map", 32);
    file.text_at(ENTRY_AT + 48, "Into the hills", 64);
    put_tag_header(file, TAGS_AT, "hello", 'text', 'hell', DATA_AT, 5, 3);
    put_tag_header(file, TAGS_AT + 64, "world", 'text', 'worl', DATA_AT + 5, 7, 3);
    file.grow(FILE_SIZE);
    std::memcpy(&file.bytes[DATA_AT], "helloworld!!", 12);
    return file;
}

class tag_file_formats_test : public program_folder_test {
protected:
    // Writes the image into the program folder, replacing an earlier one of that name. The stream
    // is a temporary, so it is flushed and closed at the end of its statement, before the caller
    // opens the file through the returned specification.
    file_specification save(const image &file, const char *name = "small.tag")
    {
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char *>(file.bytes.data()), std::streamsize(file.bytes.size()));
        file_specification spec;
        initialize_file_specification(&spec, 0);
        set_file_name(&spec, name);
        return spec;
    }
    std::vector<u8> load(const char *name)
    {
        std::ifstream in(folder / name, std::ios::binary);
        return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
    }

    // What mounting checks: the header, then every tag header.
    bool accepted(const image &file)
    {
        // The order matters: tag_count sizes the buffer and must come from a header that has
        // passed its check. If reading the tag headers fails, the && in the loop keeps valid
        // false, and the file is closed whichever way the checks go.
        file_specification spec = save(file);
        EXPECT_TRUE(open_file(&spec, file_mode_read));
        tag_file_header header;
        bool valid = read_valid_tag_file_header(&spec, &header);
        if (valid) {
            std::vector<tag_header> headers(header.tag_count);
            valid = read_tag_file_tag_headers(&spec, &header, headers.data());
            for (const tag_header &tag_header : headers) valid = valid && tag_header_valid(&tag_header, &header);
        }
        close_file(&spec);
        return valid;
    }
};

// Compares the swapped struct with hand-laid bytes, then swaps again to show that a second swap
// restores the host form. Fields of one width hold different values, so two that traded places
// would show.
TEST(tag_file_formats, descriptors_put_fields_at_their_offsets)
{
    tag_header header = {};
    header.identifier = 0x8001;
    header.flags = TAG_HEADER_HIDDEN;
    header.type = 3;
    std::strcpy(header.name, "hello");
    header.group_tag = 'text';
    header.subgroup_tag = 'hell';
    header.data_offset = 368;
    header.data_size = 5;
    header.owning_file = -1;
    header.version = 3;
    header.file_class = 2;
    header.signature = TAG_HEADER_SIGNATURE;
    tag_header swapped = header;
    byte_swap_tag_headers(&swapped, 1);

    image expected;
    put_tag_header(expected, 0, "hello", 'text', 'hell', 368, 5, 3);
    expected.u16_at(0, 0x8001);
    expected.bytes[2] = 1;
    expected.bytes[58] = 2;
    ASSERT_EQ(expected.bytes.size(), sizeof(swapped));
    EXPECT_EQ(std::memcmp(&swapped, expected.bytes.data(), sizeof(swapped)), 0);
    byte_swap_tag_headers(&swapped, 1);
    EXPECT_EQ(std::memcmp(&swapped, &header, sizeof(header)), 0);

    image file = base_file();
    tag_file_header file_header;
    std::memcpy(&file_header, file.bytes.data(), sizeof(file_header));
    byte_swap_tag_file_header(&file_header);
    EXPECT_EQ(file_header.kind, 3);
    EXPECT_EQ(file_header.word, 7);
    EXPECT_STREQ(file_header.name, "small.tag");
    EXPECT_STREQ(file_header.description, "the base");
    EXPECT_EQ(file_header.entry_point_count, 1);
    EXPECT_EQ(file_header.tag_count, 2);
    EXPECT_EQ(file_header.content_checksum, 0x12345678u);
    EXPECT_EQ(file_header.flags, 1u);
    EXPECT_EQ(file_header.file_size, FILE_SIZE);
    EXPECT_EQ(file_header.signature, TAG_FILE_HEADER_SIGNATURE);

    tag_file_entry_point entry_point;
    std::memcpy(&entry_point, &file.bytes[ENTRY_AT], sizeof(entry_point));
    byte_swap_tag_file_entry_points(&entry_point, 1);
    EXPECT_EQ(entry_point.mesh_tag, u32('m001'));
    EXPECT_EQ(entry_point.revision, 0x102u);
    EXPECT_STREQ(entry_point.name, "first map");
    EXPECT_STREQ(entry_point.description, "Into the hills");
}

TEST(tag_file_formats, handles_and_group_folders)
{
    // The identifier takes the upper 16 bits and the index the lower 16, so this handle is
    // 0x80010005. Being constexpr, it also requires that make_tag_handle can run at compile time.
    constexpr tag_handle handle = make_tag_handle(0x8001, 5);
    EXPECT_EQ(u32(handle) >> 16, 0x8001u);
    EXPECT_EQ(u32(handle) & 0xFFFF, 5u);
    EXPECT_EQ(tag_handle_identifier(handle), 0x8001);
    EXPECT_EQ(tag_handle_index(handle), 5);

    const tag_group_folder *meshes = find_tag_group_folder('mesh');
    ASSERT_NE(meshes, nullptr);
    EXPECT_STREQ(meshes->folder_name, "meshes");
    EXPECT_EQ(meshes->version, 11);
    EXPECT_EQ(meshes->flags, TAG_FOLDER_GAME_CONTENT);
    const tag_group_folder *recordings = find_tag_group_folder('reco');
    ASSERT_NE(recordings, nullptr);
    EXPECT_EQ(recordings->flags, TAG_FOLDER_TOP_LEVEL | TAG_FOLDER_RENUMBER);
    EXPECT_EQ(find_tag_group_folder('.256')->file_class, 1);
    EXPECT_EQ(find_tag_group_folder('stli')->file_class, 2);
    EXPECT_EQ(find_tag_group_folder('form'), &tag_group_folders[NUMBER_OF_TAG_GROUP_FOLDERS - 1]);
    EXPECT_EQ(find_tag_group_folder('nope'), nullptr);
    // A lookup returns one entry per group, so a duplicate would put one of the two out of reach;
    // the table is therefore compared pair by pair.
    for (i32 i = 0; i < NUMBER_OF_TAG_GROUP_FOLDERS; i++) {
        for (i32 j = i + 1; j < NUMBER_OF_TAG_GROUP_FOLDERS; j++) {
            EXPECT_NE(tag_group_folders[i].group_tag, tag_group_folders[j].group_tag);
        }
    }
}

TEST(tag_file_formats, names)
{
    // The longest name is 31 characters, as the 32-byte field needs room for a NUL. Replaced
    // characters and a cut are reported, dropped trailing dots and spaces are not. The cut comes
    // before the trimming: thirty digits followed by ..X are cut to 31 characters, which leaves
    // one dot at the end, and that dot then goes.
    struct {
        const char *name;
        const char *sanitized;
        bool reported;
    } cases[] = {
        {"first map", "first map", false},
        {"a/b\\c|d\"e<f>g*h?i:j", "a_b_c_d_e_f_g_h_i_j", true},
        {"trailing. . ", "trailing", false},
        {"0123456789012345678901234567890", "0123456789012345678901234567890", false},
        {"0123456789012345678901234567890X", "0123456789012345678901234567890", true},
        {"012345678901234567890123456789..X", "012345678901234567890123456789", true},
        {"", "", false},
    };
    for (const auto &c : cases) {
        char name[64] = {};
        std::strcpy(name, c.name);
        EXPECT_EQ(sanitize_tag_name(name), c.reported) << c.name;
        EXPECT_STREQ(name, c.sanitized) << c.name;
    }

    char stored[TAG_NAME_SIZE];
    std::memset(stored, 'a', sizeof(stored));
    EXPECT_FALSE(tag_name_is_sanitized(stored));  // no NUL within the field
    stored[31] = 0;
    EXPECT_TRUE(tag_name_is_sanitized(stored));
    stored[3] = ':';
    EXPECT_FALSE(tag_name_is_sanitized(stored));

    EXPECT_TRUE(tag_file_name_is_monolithic("small.tag"));
    EXPECT_TRUE(tag_file_name_is_monolithic("Small.TAG"));
    EXPECT_TRUE(tag_file_name_is_monolithic("patch one.Tag"));
    EXPECT_FALSE(tag_file_name_is_monolithic("small.tga"));
    EXPECT_FALSE(tag_file_name_is_monolithic("small.tags"));
    EXPECT_FALSE(tag_file_name_is_monolithic("smalltag"));
    EXPECT_FALSE(tag_file_name_is_monolithic("tag"));
}

TEST_F(tag_file_formats_test, a_hand_built_file_reads_back)
{
    file_specification spec = save(base_file());
    ASSERT_TRUE(open_file(&spec, file_mode_read));
    tag_file_header header;
    ASSERT_TRUE(read_valid_tag_file_header(&spec, &header));
    // The data start follows from the counts: 128 + 1 * 112 + 2 * 64 = 368.
    EXPECT_EQ(tag_file_data_start(&header), DATA_AT);

    tag_file_entry_point entry_point;
    ASSERT_TRUE(read_tag_file_entry_points(&spec, &header, &entry_point));
    EXPECT_EQ(entry_point.mesh_tag, u32('m001'));

    tag_header headers[2];
    ASSERT_TRUE(read_tag_file_tag_headers(&spec, &header, headers));
    EXPECT_STREQ(headers[1].name, "world");
    EXPECT_EQ(headers[1].data_offset, DATA_AT + 5);
    for (const tag_header &tag_header : headers) EXPECT_TRUE(tag_header_valid(&tag_header, &header));
    char data[8] = {};
    EXPECT_TRUE(file_read_from_position(&spec, headers[1].data_offset, headers[1].data_size, data));
    EXPECT_STREQ(data, "world!!");
    close_file(&spec);
}

TEST_F(tag_file_formats_test, invalid_files_are_refused)
{
    // The unpatched image has to pass first; otherwise the refusals below could have a cause other
    // than the patch.
    ASSERT_TRUE(accepted(base_file()));
    // Some cases in numbers: two entry points move the end of the tag headers to 128 + 224 + 128 =
    // 480, past the file's 380 bytes. A size of 8 from offset 373 ends at 381. Offset 0xFFFFFFF0
    // plus 0x20 wraps to 0x10 in 32 bits, an end that would look as if it lay inside the file.
    // Size 0x8000001 is one byte over 128 MB.
    struct {
        const char *what;
        std::function<void(image &)> patch;
    } cases[] = {
        {"one byte more than the size field", [](image &f) { f.bytes.push_back(0); }},
        {"one byte less than the size field", [](image &f) { f.bytes.pop_back(); }},
        {"size field matching neither", [](image &f) { f.u32_at(112, FILE_SIZE + 1); }},
        {"signature", [](image &f) { f.u32_at(124, 'dng1'); }},
        {"tag count 16384", [](image &f) { f.u16_at(102, 16384); }},
        {"tag headers past the end", [](image &f) { f.u16_at(102, 6); }},
        {"entry points past the end", [](image &f) { f.u16_at(100, 3); }},
        {"entry points hiding the tag data", [](image &f) { f.u16_at(100, 2); }},
        {"tag data one byte past the end", [](image &f) { f.u32_at(TAGS_AT + 64 + 48, 8); }},
        {"tag data offset past the end", [](image &f) { f.u32_at(TAGS_AT + 44, FILE_SIZE + 1); }},
        {"tag data wrapping around", [](image &f) {
             f.u32_at(TAGS_AT + 44, 0xFFFFFFF0u);
             f.u32_at(TAGS_AT + 48, 0x20);
         }},
        {"tag data inside the tag headers", [](image &f) { f.u32_at(TAGS_AT + 44, DATA_AT - 1); }},
        {"tag data over 128 MB", [](image &f) { f.u32_at(TAGS_AT + 48, 0x8000001); }},
        {"tag signature", [](image &f) { f.u32_at(TAGS_AT + 60, 'kst1'); }},
        {"unsanitised tag name", [](image &f) { f.text_at(TAGS_AT + 4, "a/b", 32); }},
        {"unterminated tag name", [](image &f) { std::memset(&f.bytes[TAGS_AT + 4], 'x', 32); }},
    };
    for (const auto &c : cases) {
        image file = base_file();
        c.patch(file);
        EXPECT_FALSE(accepted(file)) << c.what;
    }

    // Edges that stay valid: data ending at the file's end, an empty tag at
    // the start of the data region, and a file of headers only.
    image ends = base_file();
    // Twelve bytes from 368 end exactly at 380. The range now also covers the second tag's data,
    // and overlapping tags are accepted.
    ends.u32_at(TAGS_AT + 48, FILE_SIZE - DATA_AT);
    EXPECT_TRUE(accepted(ends));
    image empty = base_file();
    // An offset equal to the file size is allowed for an empty tag, since 380 + 0 does not pass
    // the end.
    empty.u32_at(TAGS_AT + 64 + 44, FILE_SIZE);
    empty.u32_at(TAGS_AT + 64 + 48, 0);
    EXPECT_TRUE(accepted(empty));
    image bare;
    // With both counts zero the headers end at 128, which is the whole file; setting the signature
    // at 124 grows the image to just that size.
    bare.u32_at(112, 128);
    bare.u32_at(124, 'dng2');
    EXPECT_TRUE(accepted(bare));
}

TEST_F(tag_file_formats_test, writers_store_big_endian_with_the_header_crc)
{
    image file = base_file();
    tag_file_header header;
    std::memcpy(&header, file.bytes.data(), sizeof(header));
    byte_swap_tag_file_header(&header);
    tag_file_entry_point entry_point;
    std::memcpy(&entry_point, &file.bytes[ENTRY_AT], sizeof(entry_point));
    byte_swap_tag_file_entry_points(&entry_point, 1);
    tag_header headers[2];
    std::memcpy(headers, &file.bytes[TAGS_AT], sizeof(headers));
    byte_swap_tag_headers(headers, 2);

    // Junk in the reserved bytes never reaches the disk.
    std::memset(header.reserved, 0xEE, sizeof(header.reserved));
    std::memset(entry_point.reserved, 0xEE, sizeof(entry_point.reserved));
    headers[0].reserved = 0xEE;
    const tag_header kept = headers[0];

    file_specification spec;
    initialize_file_specification(&spec, 0);
    set_file_name(&spec, "written.tag");
    ASSERT_TRUE(create_file_or_folder(&spec));
    ASSERT_TRUE(open_file(&spec, file_mode_read_write));
    ASSERT_TRUE(write_tag_file_header(&spec, &header));
    ASSERT_TRUE(write_tag_file_entry_points(&spec, &entry_point, 1));
    // The tag headers stand behind the entry points, so this writer takes the file header too,
    // whose entry point count puts them at 240 here.
    ASSERT_TRUE(write_tag_file_tag_headers(&spec, &header, headers));
    ASSERT_TRUE(file_write_to_position(&spec, DATA_AT, 12, "helloworld!!"));
    close_file(&spec);
    EXPECT_EQ(std::memcmp(&headers[0], &kept, sizeof(kept)), 0);  // the caller's copy is untouched

    std::vector<u8> written = load("written.tag");
    ASSERT_EQ(written.size(), FILE_SIZE);
    image expected = base_file();
    // The CRC covers all 128 header bytes with its own field at 116 taken as zero, since a value
    // cannot be part of its own sum. compute_tag_file_header_crc gets the stored header, in file
    // byte order and with the CRC already in place, and must reach the same result.
    std::vector<u8> zeroed = written;
    std::memset(&zeroed[116], 0, 4);
    u32 crc;
    crc_start(&crc);
    crc_update(&crc, zeroed.data(), 128);
    expected.u32_at(116, crc);
    EXPECT_EQ(written, expected.bytes);
    tag_file_header stored;
    std::memcpy(&stored, written.data(), sizeof(stored));
    EXPECT_EQ(compute_tag_file_header_crc(&stored), crc);
    EXPECT_TRUE(accepted(expected));
}

// A local file holds one tag: the same 64-byte header, then the data from offset 64. Validity also
// depends on the group the caller expects, so a mesh header is refused when a unit is asked for.
// The cases put the class limit between 3 and 4, with 255 allowed as an exception.
TEST_F(tag_file_formats_test, local_tag_headers)
{
    tag_header header = {};
    std::strcpy(header.name, "my map");
    header.group_tag = 'mesh';
    header.subgroup_tag = 'my m';
    header.data_offset = LOCAL_TAG_DATA_OFFSET;
    header.owning_file = -1;
    header.version = 11;
    header.signature = TAG_HEADER_SIGNATURE;
    EXPECT_TRUE(local_tag_header_valid(&header, 'mesh'));
    EXPECT_FALSE(local_tag_header_valid(&header, 'unit'));

    struct {
        const char *what;
        std::function<void(tag_header &)> patch;
        bool valid;
    } cases[] = {
        {"class 255", [](tag_header &h) { h.file_class = 255; }, true},
        {"class 3", [](tag_header &h) { h.file_class = 3; }, true},
        {"class 4", [](tag_header &h) { h.file_class = 4; }, false},
        {"type 1", [](tag_header &h) { h.type = 1; }, false},
        {"data offset 128", [](tag_header &h) { h.data_offset = 128; }, false},
        {"signature", [](tag_header &h) { h.signature = 'dng2'; }, false},
    };
    for (const auto &c : cases) {
        tag_header patched = header;
        c.patch(patched);
        EXPECT_EQ(local_tag_header_valid(&patched, 'mesh'), c.valid) << c.what;
    }

    file_specification spec;
    initialize_file_specification(&spec, 0);
    set_file_name(&spec, "my map");
    ASSERT_TRUE(create_file_or_folder(&spec));
    ASSERT_TRUE(open_file(&spec, file_mode_read_write));
    ASSERT_TRUE(write_local_tag_header(&spec, &header));
    tag_header read_back;
    ASSERT_TRUE(read_local_tag_header(&spec, &read_back));
    close_file(&spec);
    EXPECT_EQ(std::memcmp(&read_back, &header, sizeof(header)), 0);
    std::vector<u8> bytes = load("my map");
    ASSERT_EQ(bytes.size(), 64u);
    EXPECT_EQ(std::memcmp(&bytes[36], "mesh", 4), 0);
    EXPECT_EQ(bytes[47], 64);
    EXPECT_EQ(std::memcmp(&bytes[60], "kst2", 4), 0);
}

}  // namespace
