/*
 * Checks file specifications and the calls that use them against real files, setting up or
 * inspecting one side with the standard library and the other through the calls under test. A
 * specification holds a root number and a path with backslashes; paths on root 0 resolve inside
 * the fixture's temporary folder, and root 1 stands for a volume. Calls expected to fail leave an
 * error pending, so the tests clear it before checking the next one. Names match without regard to
 * case throughout, which shapes the lookup, listing, enumeration and rename tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "foundation/errors.h"
#include "foundation/files.h"
#include "support/program_folder.h"

namespace fs = std::filesystem;

namespace {

// The error record exists, so failures can be seen; its log goes to a
// temporary folder.
class error_log_environment : public ::testing::Environment {
public:
    fs::path log_folder;
    // The log is created in the current folder, so the process enters the temporary one just for
    // that call and then goes back.
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
        char pattern[] = "/tmp/kest_files_log_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        log_folder = pattern;
        fs::path here = fs::current_path();
        fs::current_path(log_folder);
        initialize_error_log("files test");
        fs::current_path(here);
    }
    void TearDown() override { fs::remove_all(log_folder); }
};
// Initializing this variable registers the environment before main runs the tests. Googletest owns
// the object and deletes it, so nothing here may.
const auto *const error_log = ::testing::AddGlobalTestEnvironment(new error_log_environment);

class files_test : public program_folder_test {
protected:
    // Replaces a file that is already there. The temporary stream closes at the end of its
    // statement, so the bytes can be read as soon as this returns.
    void write_real_file(const fs::path &relative, const std::string &bytes)
    {
        fs::create_directories((folder / relative).parent_path());
        std::ofstream(folder / relative, std::ios::binary) << bytes;
    }
    // A missing file comes back as an empty string, just like a file without bytes.
    std::string read_real_file(const fs::path &relative)
    {
        std::ifstream in(folder / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Builds a path on root 0 from its folders in order: "local" and "meshes" with the name "x"
    // give local\meshes\x. Without a name the result stands for the folder itself. The checks are
    // EXPECT because ASSERT can't be used in a function that returns a value.
    static file_specification spec_of(std::initializer_list<const char *> folders, const char *name = nullptr)
    {
        file_specification spec;
        initialize_file_specification(&spec, 0);
        for (const char *f : folders) EXPECT_TRUE(add_folder_to_specification(&spec, f));
        if (name) {
            EXPECT_TRUE(set_file_name(&spec, name));
        }
        return spec;
    }
};

// The buffer has room for more than the 255 characters a path can hold, so no form should fail for
// lack of space.
std::string name_form(const file_specification &spec, u32 form)
{
    char buffer[300];
    EXPECT_TRUE(get_file_specification_name(&spec, form, buffer, sizeof(buffer)));
    return buffer;
}

TEST(file_specification, paths_and_name_forms)
{
    file_specification spec;
    // Filling the memory first exposes a field that initialization leaves untouched; fresh stack
    // memory might happen to hold the right value.
    std::memset(&spec, 0x55, sizeof(spec));
    initialize_file_specification(&spec, 1);
    EXPECT_EQ(spec.signature, u32('filo'));
    EXPECT_EQ(get_file_specification_root(&spec), 1);
    EXPECT_EQ(spec.handle, NONE);
    EXPECT_STREQ(spec.path, "");

    initialize_file_specification(&spec, 0);
    ASSERT_TRUE(add_folder_to_specification(&spec, "local"));
    EXPECT_STREQ(spec.path, "local");  // no leading separator on an empty path
    ASSERT_TRUE(add_folder_to_specification(&spec, "meshes"));
    ASSERT_TRUE(set_file_name(&spec, "first.tag"));
    ASSERT_TRUE(set_file_name(&spec, "second map.tag"));  // replaces the name
    EXPECT_STREQ(spec.path, "local\\meshes\\second map.tag");
    EXPECT_EQ(spec.flags & FILE_SPECIFICATION_HAS_NAME, 1);

    EXPECT_EQ(name_form(spec, file_name_full_path), "local\\meshes\\second map.tag");
    EXPECT_EQ(name_form(spec, file_name_with_extension), "second map.tag");
    EXPECT_EQ(name_form(spec, file_name_base), "second map");
    EXPECT_EQ(name_form(spec, file_name_extension), "tag");
    EXPECT_EQ(name_form(spec, file_name_folder), "local\\meshes");

    // The path is cut in place, so these are arrays and not pointers to literals. A path with a
    // single component has no separator to cut at and becomes empty.
    char path[] = "local\\meshes\\x";
    remove_last_path_component(path);
    EXPECT_STREQ(path, "local\\meshes");
    char single[] = "local";
    remove_last_path_component(single);
    EXPECT_STREQ(single, "");
}

TEST(file_specification, appends_that_do_not_fit_fail_and_change_nothing)
{
    file_specification spec;
    initialize_file_specification(&spec, 0);
    std::string long_folder(250, 'f');
    ASSERT_TRUE(add_folder_to_specification(&spec, long_folder.c_str()));
    // 250 + '\' + 4 = 255 characters fits exactly; one more does not.
    EXPECT_TRUE(set_file_name(&spec, "abcd"));
    EXPECT_EQ(std::strlen(spec.path), 255u);
    // Replacing a name must measure the new path before dropping the old one, since after a
    // failure the old name and its flag have to be intact.
    EXPECT_FALSE(set_file_name(&spec, "abcde"));
    EXPECT_EQ(std::string(spec.path), long_folder + "\\abcd");
    EXPECT_EQ(spec.flags & FILE_SPECIFICATION_HAS_NAME, 1);
    // The path is already at 255 characters, and a separator with one more letter would need 257.
    EXPECT_FALSE(add_folder_to_specification(&spec, "x"));
    EXPECT_EQ(std::string(spec.path), long_folder + "\\abcd");
    EXPECT_NE(get_pending_error_kind(), error_none);
    clear_error();

    // When the result does not fit, the buffer gets an empty string, not the first part of the
    // path.
    char small[8];
    EXPECT_FALSE(get_file_specification_name(&spec, file_name_full_path, small, sizeof(small)));
    EXPECT_STREQ(small, "");
}

TEST_F(files_test, create_open_read_write_and_lengths)
{
    file_specification folder_spec = spec_of({"local"});
    EXPECT_FALSE(file_exists(&folder_spec));
    ASSERT_TRUE(create_file_or_folder(&folder_spec));
    EXPECT_TRUE(fs::is_directory(folder / "local"));
    EXPECT_FALSE(create_file_or_folder(&folder_spec));  // exists already
    clear_error();

    // The specification has a name this time, so the same create call makes a file where it made a
    // folder above.
    file_specification spec = spec_of({"local"}, "data.bin");
    EXPECT_FALSE(open_file(&spec, file_mode_read));  // missing: not created
    EXPECT_FALSE(fs::exists(folder / "local" / "data.bin"));
    EXPECT_EQ(get_pending_error_kind(), error_file_open);
    clear_error();

    ASSERT_TRUE(create_file_or_folder(&spec));
    EXPECT_TRUE(file_exists(&spec));
    EXPECT_FALSE(create_file_or_folder(&spec));  // never replaces a file
    EXPECT_EQ(get_pending_error_kind(), error_file_create);
    clear_error();
    EXPECT_EQ(spec.handle, NONE);  // creating does not open

    ASSERT_TRUE(open_file(&spec, file_mode_read_write));
    EXPECT_TRUE(write_file(&spec, 6, "abcdef"));
    EXPECT_EQ(get_file_length(&spec), 6);
    // Writing "XY" at 2 turns "abcdef" into "abXYef", so four bytes from 1 are "bXYe". The zeroed
    // buffer supplies the terminator for the comparison.
    EXPECT_TRUE(file_write_to_position(&spec, 2, 2, "XY"));
    char buffer[16] = {};
    EXPECT_TRUE(file_read_from_position(&spec, 1, 4, buffer));
    EXPECT_STREQ(buffer, "bXYe");
    // Only two bytes remain after position 4 in a file of six, and a read that can't be filled
    // completely counts as a failure.
    EXPECT_FALSE(file_read_from_position(&spec, 4, 3, buffer));  // ends early
    EXPECT_EQ(get_pending_error_kind(), error_file_read);
    clear_error();

    // The "!" lands at offset 10 and makes the file 11 bytes long. Cutting it to 3 then drops the
    // zeros and the mark, leaving "abX".
    EXPECT_TRUE(set_file_length(&spec, 10));  // extends with zeros, positioned at the end
    EXPECT_TRUE(write_file(&spec, 1, "!"));
    EXPECT_TRUE(set_file_length(&spec, 3));
    EXPECT_EQ(get_file_length(&spec), 3);
    EXPECT_TRUE(close_file(&spec));
    EXPECT_EQ(spec.handle, NONE);
    EXPECT_EQ(read_real_file("local/data.bin"), "abX");
    EXPECT_EQ(get_file_length(&spec), 3);  // by path when not open

    // Opening at the end makes the write append: "abX" becomes "abXzz" instead of having its start
    // overwritten.
    ASSERT_TRUE(open_file(&spec, file_mode_write | file_mode_at_end));
    EXPECT_TRUE(write_file(&spec, 2, "zz"));
    EXPECT_FALSE(read_file(&spec, 1, buffer));  // not opened for reading
    clear_error();
    EXPECT_TRUE(close_file(&spec));
    EXPECT_EQ(read_real_file("local/data.bin"), "abXzz");

    // The failed calls above must not leave the specification usable: once closed, both reading
    // and closing again are refused.
    EXPECT_FALSE(read_file(&spec, 1, buffer));  // closed
    EXPECT_FALSE(close_file(&spec));
    clear_error();
}

TEST_F(files_test, delete_files_and_empty_folders)
{
    write_real_file("stuff/inner/file", "x");
    file_specification file = spec_of({"stuff", "inner"}, "file");
    file_specification inner = spec_of({"stuff", "inner"});
    // One call deletes files and folders alike, but a folder must be empty first. That is why the
    // file goes before its folder.
    EXPECT_FALSE(delete_file(&inner));  // not empty
    clear_error();
    EXPECT_TRUE(delete_file(&file));
    EXPECT_FALSE(file_exists(&file));
    EXPECT_TRUE(delete_file(&inner));
    EXPECT_FALSE(fs::exists(folder / "stuff" / "inner"));
    EXPECT_FALSE(delete_file(&inner));
    clear_error();
}

TEST_F(files_test, names_match_without_regard_to_case)
{
    // The names on disk differ in case from those asked for in the folders, the file name and the
    // extension, so each part of the path has to be matched.
    write_real_file("LOCAL/Meshes/Small.TAG", "mesh");
    file_specification spec = spec_of({"local", "meshes"}, "small.tag");
    EXPECT_TRUE(file_exists(&spec));
    ASSERT_TRUE(open_file(&spec, file_mode_read));
    char buffer[5] = {};
    EXPECT_TRUE(read_file(&spec, 4, buffer));
    EXPECT_STREQ(buffer, "mesh");
    EXPECT_TRUE(close_file(&spec));

    // New names keep their spelling inside the folders found.
    file_specification created = spec_of({"local", "MESHES"}, "New One.tag");
    ASSERT_TRUE(create_file_or_folder(&created));
    EXPECT_TRUE(fs::exists(folder / "LOCAL" / "Meshes" / "New One.tag"));
    file_specification sub = spec_of({"Local", "meshes", "Deeper"});
    ASSERT_TRUE(create_file_or_folder(&sub));
    EXPECT_TRUE(fs::is_directory(folder / "LOCAL" / "Meshes" / "Deeper"));
}

// One listing stands in for many lookups by path: it may never deny a name
// that a lookup would find, and should deny the ones that are not there.
TEST_F(files_test, a_listing_denies_only_names_a_lookup_would_not_find)
{
    write_real_file("LOCAL/Meshes/a", "x");
    write_real_file("LOCAL/saved Games/b", "x");
    write_real_file("LOCAL/units", "a file, not a folder");
    std::vector<std::string> names;
    const file_specification local = spec_of({"local"});
    ASSERT_TRUE(list_folder_names(&local, &names)) << "the folder is found without regard to case";
    struct row {
        const char *name;
        bool held;
    };
    // The last three rows can't be judged from one folder's names: a path with a separator, "."
    // and the empty name. The answer for them is that they may be held, which sends the caller on
    // to a real lookup.
    const row rows[] = {{"Meshes", true}, {"meshes", true}, {"MESHES", true}, {"saved games", true},
        {"units", true}, {"Mesh", false}, {"meshes2", false}, {"sounds", false}, {"saved  games", false},
        {"meshes\\deeper", true}, {".", true}, {"", true}};
    for (const row &r : rows) {
        EXPECT_EQ(listing_may_hold(names, r.name), r.held) << r.name;
        // The lookup below is for a single component inside "local", which these three forms are
        // not.
        if (!r.name[0] || !std::strcmp(r.name, ".") || std::strchr(r.name, '\\')) continue;
        file_specification looked_up = spec_of({"local", r.name});
        // The comparison goes one way. A name that a lookup finds must be held, while a held name
        // need not exist.
        if (file_exists(&looked_up)) {
            EXPECT_TRUE(listing_may_hold(names, r.name)) << r.name;
        }
    }
    // Lookups of the absent names come first, so the record is cleared to make the last check
    // speak for list_folder_names alone.
    clear_error();
    const file_specification missing = spec_of({"no such folder"});
    EXPECT_FALSE(list_folder_names(&missing, &names));
    EXPECT_EQ(get_pending_error_kind(), 0) << "a missing folder is an answer, not an error";
}

TEST_F(files_test, names_equal_but_for_case_take_the_first_in_sorted_order)
{
    // The file that must win is written second, so the order of creation can't produce the right
    // answer by chance. "A.TAG" equals neither name exactly, which leaves the choice to the sorted
    // order.
    write_real_file("tags/a.TAG", "second");
    write_real_file("tags/A.tag", "first");  // 'A' sorts before 'a'
    write_real_file("tags/b.tag", "other");
    file_specification spec = spec_of({"tags"}, "A.TAG");
    ASSERT_TRUE(open_file(&spec, file_mode_read));
    char buffer[6] = {};
    EXPECT_TRUE(read_file(&spec, 5, buffer));
    EXPECT_STREQ(buffer, "first");
    close_file(&spec);

    // The exact name wins over the sorted order.
    file_specification exact = spec_of({"tags"}, "a.TAG");
    ASSERT_TRUE(open_file(&exact, file_mode_read));
    char exact_buffer[7] = {};
    EXPECT_TRUE(read_file(&exact, 6, exact_buffer));
    EXPECT_STREQ(exact_buffer, "second");
    close_file(&exact);

    // A scan sees one of them.
    file_specification tags = spec_of({"tags"});
    // The walk's position is kept behind the calls and not in the specification, so
    // next_file_enumeration needs nothing but a place for its result.
    ASSERT_TRUE(start_file_enumeration(0, &tags));
    std::vector<std::string> found;
    file_specification next;
    while (next_file_enumeration(&next)) found.push_back(next.path);
    EXPECT_EQ(found, (std::vector<std::string>{"tags\\A.tag", "tags\\b.tag"}));
}

TEST_F(files_test, enumeration_is_sorted_and_descends_on_request)
{
    write_real_file("scan/b", "");
    write_real_file("scan/C.tag", "");
    write_real_file("scan/a", "");
    write_real_file("scan/Sub/inner", "");
    write_real_file("scan/Sub/Deep/deepest", "");
    write_real_file("scan/z", "");
    file_specification scan = spec_of({"scan"});

    // Runs one complete walk from "scan" and returns its paths in order, checking that each result
    // is a named file on root 0.
    auto walk = [&](u32 flags) {
        std::vector<std::string> found;
        EXPECT_TRUE(start_file_enumeration(flags, &scan));
        file_specification next;
        while (next_file_enumeration(&next)) {
            EXPECT_EQ(next.flags & FILE_SPECIFICATION_HAS_NAME, 1);
            EXPECT_EQ(next.root, 0);
            found.push_back(next.path);
        }
        return found;
    };
    // Sorting ignores case: by byte value "C.tag" would come before "a". Without the flag the
    // folder "Sub" is left out altogether.
    EXPECT_EQ(walk(0), (std::vector<std::string>{"scan\\a", "scan\\b", "scan\\C.tag", "scan\\z"}));
    // A folder's contents appear at the place where its name sorts, so everything under "Sub"
    // comes between "C.tag" and "z", and "Deep" comes before "inner".
    EXPECT_EQ(walk(FILE_ENUMERATION_DESCEND),
        (std::vector<std::string>{"scan\\a", "scan\\b", "scan\\C.tag", "scan\\Sub\\Deep\\deepest",
            "scan\\Sub\\inner", "scan\\z"}));

    // Starting again abandons a walk half done.
    ASSERT_TRUE(start_file_enumeration(0, &scan));
    // One of the four files is taken here. The new walk must again return four, where carrying on
    // with the old one would give three.
    file_specification next;
    ASSERT_TRUE(next_file_enumeration(&next));
    EXPECT_EQ(walk(0).size(), 4u);

    file_specification missing = spec_of({"missing"});
    // A start that fails leaves no walk behind, so asking for the next file gives false.
    EXPECT_FALSE(start_file_enumeration(0, &missing));
    EXPECT_FALSE(next_file_enumeration(&next));
    clear_error();
}

TEST_F(files_test, rename_refuses_an_existing_target)
{
    write_real_file("local/one", "1");
    write_real_file("local/Two", "2");
    file_specification spec = spec_of({"local"}, "one");

    // The specification keeps its old path after a refusal, so it still names the file on disk.
    // After a successful rename it carries the new name.
    EXPECT_FALSE(rename_file(&spec, "Two"));
    EXPECT_FALSE(rename_file(&spec, "two"));  // the same name to the game
    EXPECT_STREQ(spec.path, "local\\one");
    EXPECT_EQ(read_real_file("local/Two"), "2");
    clear_error();

    ASSERT_TRUE(rename_file(&spec, "three"));
    EXPECT_STREQ(spec.path, "local\\three");
    EXPECT_EQ(read_real_file("local/three"), "1");
    EXPECT_FALSE(fs::exists(folder / "local" / "one"));

    // Changing only the case renames the file itself.
    ASSERT_TRUE(rename_file(&spec, "THREE"));
    EXPECT_EQ(read_real_file("local/THREE"), "1");
    EXPECT_FALSE(fs::exists(folder / "local" / "three"));
}

TEST_F(files_test, paths_cannot_climb_out_of_their_root)
{
    write_real_file("inside", "x");
    // Building the path accepts ".." like any other component; it is the lookup and the open that
    // must turn it down.
    file_specification spec = spec_of({"local", ".."}, "inside");
    EXPECT_FALSE(file_exists(&spec));
    EXPECT_FALSE(open_file(&spec, file_mode_read));
    clear_error();
}

TEST_F(files_test, an_open_file_knows_whether_its_path_still_names_it)
{
    write_real_file("local/kest3", "");
    file_specification spec = spec_of({"local"}, "kest3");
    ASSERT_TRUE(open_file(&spec, file_mode_write));
    EXPECT_TRUE(open_file_still_named(&spec));
    // On this platform an open file survives the removal of its name, so the handle alone can't
    // tell that the path has gone.
    fs::remove(folder / "local" / "kest3");
    EXPECT_FALSE(open_file_still_named(&spec));
    // Finding some file under the name is not enough: the check has to tell the open file from its
    // replacement.
    write_real_file("local/kest3", "");  // another file under the same name
    EXPECT_FALSE(open_file_still_named(&spec));
    close_file(&spec);
}

// The child opens the file anew, so its lock meets the parent's.
int child_open_for_writing(const file_specification &original)
{
    pid_t child = fork();
    if (child == 0) {
        file_specification spec = original;
        // The copy carries the parent's handle, which has to be dropped before the child opens the
        // file for itself. Leaving through _exit keeps the child from running the exit handlers
        // and flushing the output buffers it inherited from the test program.
        spec.handle = NONE;
        _exit(open_file(&spec, file_mode_write) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(files_test, writing_takes_a_lock_another_process_cannot_share)
{
    write_real_file("local/kest3", "");
    file_specification spec = spec_of({"local"}, "kest3");
    // Opening works before the parent holds the file and again after it closes it, so the refusal
    // in between can be put down to the lock.
    EXPECT_EQ(child_open_for_writing(spec), 0);
    ASSERT_TRUE(open_file(&spec, file_mode_write));
    EXPECT_EQ(child_open_for_writing(spec), 1);

    // Reading takes no lock.
    file_specification reader = spec;
    // Forgetting the handle makes this an opening of its own; closing the reader then leaves the
    // handle in spec alone.
    reader.handle = NONE;
    EXPECT_TRUE(open_file(&reader, file_mode_read));
    close_file(&reader);

    ASSERT_TRUE(close_file(&spec));
    EXPECT_EQ(child_open_for_writing(spec), 0);
}

TEST_F(files_test, root_one_is_the_configured_folder)
{
    fs::create_directories(folder / "cd" / "Install" / "Tags");
    // The four bytes of "base" are the length expected below.
    std::ofstream(folder / "cd" / "Install" / "Tags" / "small.tag") << "base";
    ASSERT_EQ(setenv("KEST_CD_ROOT", (folder / "cd").c_str(), 1), 0);
    set_volume_name(1, "kest3");
    EXPECT_TRUE(volume_available(0));
    EXPECT_TRUE(volume_available(1));
    file_specification spec;
    initialize_file_specification(&spec, 1);
    add_folder_to_specification(&spec, "install");
    add_folder_to_specification(&spec, "tags");
    set_file_name(&spec, "Small.tag");
    EXPECT_TRUE(file_exists(&spec));
    EXPECT_EQ(get_file_length(&spec), 4);
    // The full path begins with the configured folder as given, then keeps the spelling of the
    // specification, "install" and "tags", not that of the folders on disk.
    EXPECT_EQ(name_form(spec, file_name_full_path), (folder / "cd").string() + "\\install\\tags\\Small.tag");

    // Changing the variable must count at once, with no new call to set_volume_name, for the
    // volume and for files on it.
    ASSERT_EQ(setenv("KEST_CD_ROOT", (folder / "nowhere").c_str(), 1), 0);
    EXPECT_FALSE(volume_available(1));
    EXPECT_FALSE(file_exists(&spec));
    // With the variable gone, the volume name alone decides, and no mounted folder is expected to
    // have this one.
    unsetenv("KEST_CD_ROOT");
    set_volume_name(1, "no such volume anywhere");
    EXPECT_FALSE(volume_available(1));
    clear_error();
}

TEST(file_volumes, a_mount_point_named_like_the_volume_is_found)
{
    // Any mounted folder with a last component serves, in capitals.
    std::ifstream mounts("/proc/self/mounts");
    std::string device, mount_point, rest, volume;
    // Each line begins with the device and the mount point. Reading the rest of the line leaves
    // the next round at the start of a new entry.
    while (mounts >> device >> mount_point && std::getline(mounts, rest)) {
        std::string last = mount_point.substr(mount_point.find_last_of('/') + 1);
        // The root folder has no last component and is passed over. So are names with a backslash,
        // since the mount table writes a space as an escape and the text would not be the real
        // name. "/dev/shm" would give "shm".
        if (!last.empty() && last.find('\\') == std::string::npos && fs::is_directory(mount_point)) {
            volume = last;
            break;
        }
    }
    // A system without a suitable mount says nothing about the lookup, so the test is skipped and
    // not failed.
    if (volume.empty()) GTEST_SKIP() << "no named mount point";
    // The cast matters for bytes above 127: toupper is undefined for negative values, which a
    // plain char may hold.
    for (char &c : volume) c = char(std::toupper(u8(c)));
    set_volume_name(2, volume.c_str());
    EXPECT_TRUE(volume_available(2));
    set_volume_name(2, "");
    EXPECT_FALSE(volume_available(2));
}

}  // namespace
