/*
 * Exercises preference records kept as tags on disk: loading with byte swapping, falling back to
 * defaults, keeping refused bytes, and writing back. Each test gets its own temporary folder and a
 * definition that holds the loaded record. A get reads the disk only while nothing is loaded, so
 * tests release the definition whenever they want the stored bytes read again. The count of calls
 * to the defaults function tells whether a record came from disk or was filled in.
 */
#include "foundation/preferences.h"

#include "foundation/errors.h"
#include "foundation/strings.h"
#include "foundation/tag_files.h"
#include "support/tag_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

namespace {

struct test_record {
    u32 magic;
    i16 level;
    i16 unused;
    char word[8];
};
static_assert(sizeof(test_record) == 16);
// Describes the fields of test_record in order, so the two must change together; the check below
// guards the coverage.
constexpr byte_swap_code test_record_descriptor[] = {-100, 1, -4, -2, -2, 8, -101};
static_assert(byte_swap_descriptor_covers<test_record>(test_record_descriptor));

// Global because the defaults callback receives only the record; it must be set back to zero
// before each count.
i32 defaults_calls = 0;

void set_test_defaults(void *data)
{
    defaults_calls++;
    test_record *record = static_cast<test_record *>(data);
    // unused is not set here. The refusal test expects it to be 0, so the record has to arrive
    // zeroed.
    record->magic = 0xDEFA;
    record->level = 3;
    std::strcpy(record->word, "default");
}

// Levels 0 to 9 only.
i32 validate_test_record(void *data)
{
    const test_record *record = static_cast<const test_record *>(data);
    return record->level >= 0 && record->level <= 9;
}

std::vector<u8> stored(u32 magic, i16 level, const char *word, u32 size = 16)
{
    // Builds the big-endian form by hand, without the swapping code under test: level 7 is stored
    // as 0, 7.
    std::vector<u8> bytes = {u8(magic >> 24), u8(magic >> 16), u8(magic >> 8), u8(magic), u8(u16(level) >> 8),
        u8(level), 0, 0};
    bytes.resize(16, 0);
    // At most eight characters are copied; a full eight leave no terminator.
    std::memcpy(bytes.data() + 8, word, std::strlen(word) < 8 ? std::strlen(word) : 8);
    // The size is applied last, so that 15 cuts the finished record and 17 adds a zero byte.
    bytes.resize(size);
    return bytes;
}

class PreferencesTest : public ::testing::Test {
protected:
    std::unique_ptr<temporary_tag_folder> folder;
    // The current version is 2 and the size 16; the tests for refusal depart from one of these or
    // from the level range.
    preferences_definition definition = {"test record", sizeof(test_record), 2, set_test_defaults,
        validate_test_record, test_record_descriptor, 0};

    void SetUp() override
    {
        folder = std::make_unique<temporary_tag_folder>("kest-preferences");
        defaults_calls = 0;
    }

    void TearDown() override
    {
        preferences_release(&definition);
        folder.reset();
    }

    void stored_tag(const std::vector<u8> &bytes, u16 version)
    {
        // A failed ASSERT here returns only from this helper; the calling test goes on.
        std::string error;
        ASSERT_TRUE(folder->write_local({make_kit_tag('pref', "test record", bytes, 0, version)}, &error)) << error;
        // Mounting comes after the write, so that the new file is among the tags that can be
        // found.
        ASSERT_TRUE(folder->mount());
    }

    const test_record *get() { return static_cast<const test_record *>(preferences_get(&definition)); }
};

TEST_F(PreferencesTest, StoredRecordIsReadAndSwapped)
{
    stored_tag(stored(0x01020304, 7, "stored"), 2);
    const test_record *record = get();
    ASSERT_NE(record, nullptr);
    // The definition keeps the pointer that was returned; callers share this one record.
    EXPECT_EQ(definition.data, record);
    EXPECT_EQ(record->magic, 0x01020304u);
    EXPECT_EQ(record->level, 7);
    EXPECT_STREQ(record->word, "stored");
    EXPECT_EQ(defaults_calls, 0);
}

struct refused_case {
    const char *what;
    bool present;
    u16 version;
    u32 size;
    i16 level;
};

TEST_F(PreferencesTest, RefusedRecordsGiveTheDefaultsAndStayOnDisk)
{
    const refused_case cases[] = {
        {"missing", false, 2, 16, 1},
        {"other version", true, 1, 16, 1},
        {"newer version", true, 3, 16, 1},
        {"one byte short", true, 2, 15, 1},
        {"one byte long", true, 2, 17, 1},
        {"refused by validation", true, 2, 16, 10},
    };
    for (const refused_case &c : cases) {
        SCOPED_TRACE(c.what);
        // The old folder is removed before the new one is made. Assignment alone would build the
        // new one first, while the old one of the same name still existed.
        folder.reset();
        folder = std::make_unique<temporary_tag_folder>("kest-preferences");
        if (c.present) {
            stored_tag(stored(0x01020304, c.level, "stored", c.size), c.version);
        } else {
            ASSERT_TRUE(folder->mount());
        }
        // Drops the record loaded for the previous row; otherwise get would return it and never
        // look at the new folder.
        preferences_release(&definition);
        defaults_calls = 0;
        const test_record *record = get();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(defaults_calls, 1);
        EXPECT_EQ(record->magic, 0xDEFAu);
        EXPECT_EQ(record->level, 3);
        EXPECT_STREQ(record->word, "default");
        EXPECT_EQ(record->unused, 0);
        // A refusal is not reported as an error, and loading the defaults does not remove the
        // stored tag.
        EXPECT_EQ(get_pending_error_kind(), error_none);
        EXPECT_EQ(find_tag('pref', string_to_tag("test record")) != NONE, c.present);
    }
}

std::string read_whole_file(const std::filesystem::path &path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    // A file that cannot be opened gives an empty string.
    return stream ? bytes.str() : std::string();
}

// A refused record must not vanish without trace when the defaults are written over it.
TEST_F(PreferencesTest, RefusedRecordsAreLoggedAndKeptBesideTheRecord)
{
    struct kept_case {
        const char *what;
        u16 version;
        u32 size;
        i16 level;
        const char *found_and_expected;
    };
    const kept_case cases[] = {
        {"other version", 1, 16, 1, "found version 1 of #16 bytes, expected version 2 of #16 bytes"},
        {"one byte short", 2, 15, 1, "found version 2 of #15 bytes, expected version 2 of #16 bytes"},
        {"refused by validation", 2, 16, 10, "refused by its check"},
    };
    for (const kept_case &c : cases) {
        SCOPED_TRACE(c.what);
        folder.reset();
        folder = std::make_unique<temporary_tag_folder>("kest-preferences");
        stored_tag(stored(0x01020304, c.level, "stored", c.size), c.version);
        const std::filesystem::path record = folder->root / "preferences" / "test record";
        const std::string original = read_whole_file(record);
        // Without this, a missing record and a missing .bad file would both read as empty and
        // compare equal below.
        ASSERT_FALSE(original.empty());
        preferences_release(&definition);

        ASSERT_NE(get(), nullptr);
        EXPECT_EQ(get()->level, 3);
        std::string log = folder->log();
        EXPECT_NE(log.find("test record preferences"), std::string::npos) << log;
        EXPECT_NE(log.find(c.found_and_expected), std::string::npos) << log;
        // The whole file is kept byte for byte, not just the part that holds the record.
        EXPECT_EQ(read_whole_file(folder->root / "preferences" / "test record.bad"), original);

        // Written back: the defaults stand in the record, the refused bytes beside
        // it, and a new mount takes only the record.
        preferences_write(&definition);
        EXPECT_EQ(read_whole_file(folder->root / "preferences" / "test record.bad"), original);
        ASSERT_TRUE(folder->mount());
        EXPECT_EQ(get_pending_error_kind(), error_none);
        tag_info pattern;
        reset_tag_info(&pattern);
        pattern.group_tag = 'pref';
        // A single match shows that the .bad file beside the record is not taken for a second tag.
        EXPECT_EQ(find_matching_tags(&pattern, nullptr, -1), 1);
        preferences_release(&definition);
        defaults_calls = 0;
        // The level is the default, yet the defaults function was not called: the values now come
        // from the written record.
        EXPECT_EQ(get()->level, 3);
        EXPECT_EQ(defaults_calls, 0);
    }
}

TEST_F(PreferencesTest, AMissingRecordIsNoRefusal)
{
    ASSERT_TRUE(folder->mount());
    ASSERT_NE(get(), nullptr);
    EXPECT_EQ(folder->log().find("preferences are"), std::string::npos) << folder->log();
    EXPECT_FALSE(std::filesystem::exists(folder->root / "preferences" / "test record.bad"));
}

TEST_F(PreferencesTest, WithoutDefaultsOrValidationTheRecordIsZeroOrTaken)
{
    // Both callbacks may be null. Version 1 on disk against the expected 2 is refused, and with no
    // defaults function the record stays zero.
    definition.set_defaults = nullptr;
    definition.validate = nullptr;
    stored_tag(stored(0x0A0B0C0D, 42, "any"), 1);
    const test_record *record = get();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->magic, 0u);
    preferences_release(&definition);
    EXPECT_EQ(definition.data, nullptr);

    // The same stored bytes are now accepted because the versions agree; level 42 would have
    // failed the usual range check.
    definition.version = 1;
    record = get();
    EXPECT_EQ(record->level, 42);  // no check refuses it
}

TEST_F(PreferencesTest, WriteThenGetReadsTheSameRecord)
{
    stored_tag(stored(0x01020304, 10, "refused"), 2);  // refused: replaced only by the write
    test_record *record = static_cast<test_record *>(preferences_get(&definition));
    ASSERT_NE(record, nullptr);
    record->magic = 0xCAFEF00D;
    record->level = 9;
    std::strcpy(record->word, "written");
    // Copied before the write, so that a swap to big-endian left behind in the caller's record
    // would show.
    const test_record expected = *record;
    preferences_write(&definition);
    EXPECT_EQ(get_pending_error_kind(), error_none);
    // The record in memory is unchanged by the write.
    EXPECT_EQ(std::memcmp(record, &expected, sizeof(expected)), 0);

    tag_handle handle = find_tag('pref', string_to_tag("test record"));
    ASSERT_NE(handle, NONE);
    tag_info info;
    ASSERT_TRUE(get_tag_info(handle, &info));
    EXPECT_EQ(info.version, 2);
    EXPECT_EQ(info.size, 16);
    EXPECT_STREQ(info.name, "test record");
    u8 bytes[16];
    // Reads the stored bytes without swapping, so the high byte of 0xCAFEF00D comes first.
    ASSERT_TRUE(tag_file_read(handle, 0, 16, bytes));
    EXPECT_EQ(bytes[0], 0xCA);  // big-endian on disk
    EXPECT_EQ(bytes[3], 0x0D);

    // Releasing makes the next get read the file; the count of 0 then proves that the record was
    // accepted.
    preferences_release(&definition);
    defaults_calls = 0;
    const test_record *again = get();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(defaults_calls, 0);
    EXPECT_EQ(std::memcmp(again, &expected, sizeof(expected)), 0);

    // And after mounting the folder afresh.
    ASSERT_TRUE(folder->mount());
    preferences_release(&definition);
    again = get();
    EXPECT_EQ(std::memcmp(again, &expected, sizeof(expected)), 0);
}

TEST_F(PreferencesTest, WriteWithoutDataDoesNothing)
{
    ASSERT_TRUE(folder->mount());
    // Nothing has been loaded, so there is no data to store and no tag may appear.
    preferences_write(&definition);
    EXPECT_EQ(find_tag('pref', string_to_tag("test record")), NONE);
    EXPECT_EQ(get_pending_error_kind(), error_none);
}

// Records are found by string_to_tag and created with the new-tag fill: for
// the program's nine names both must agree (every position is filled).
TEST(PreferenceNames, LookupAndCreationGiveTheSameSubgroupTag)
{
    const char *names[] = {"game", "input", "networking", "screen preferences", "windowed mode", "progress", "sound",
        "display options", "Orbhaven"};
    // If the two forms differed for a name, a record created under it would not be found again at
    // the next lookup.
    for (const char *name : names) EXPECT_EQ(string_to_tag(name), string_to_tag(name, NEW_TAG_IDENTIFIER_FILL)) << name;
}

}  // namespace
