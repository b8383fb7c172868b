#include "support/tag_folder.h"

#include "foundation/errors.h"
#include "kit/data_kinds.h"
#include "foundation/files.h"
#include "foundation/tag_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;


kit_tag make_kit_text_tag(tag group, const std::string &name, const std::string &text, tag subgroup, u16 version)
{
    return make_kit_tag(group, name, std::vector<u8>(text.begin(), text.end()), subgroup, version);
}

std::vector<u8> kit_text_data(bool (*builder)(const std::string &, std::vector<u8> *, std::string *),
    const std::string &source)
{
    std::vector<u8> data;
    std::string problem;
    EXPECT_TRUE(builder(source, &data, &problem)) << problem;
    return data;
}

std::vector<u8> plain_sprite_data()
{
    std::vector<u8> data;
    std::string problem;
    if (!kit_build_sprite_text("frame 'none' texture 0\nsequence weight 1\nstep 0 1\n", &data, &problem)) data.clear();
    return data;
}

namespace {

// The game saves its preferences into its folder (the current one) when the
// program exits, long after a test's folder is gone. Once the first test
// folder goes, the program waits for its end in a folder of its own instead of
// the one it started in (the build or source tree), removed at exit after the
// game's own exit handlers, registered later, have run.
fs::path starting_folder, exit_folder;
pid_t exit_folder_owner = 0;

// Folders not yet removed, with the process that made each. A process that
// ends without unwinding (a death test's child, which exits from inside a
// test) removes its own at exit; a forked child leaves its parent's alone.
struct live_folder {
    fs::path root;
    pid_t owner;
};
std::vector<live_folder> live_folders;

void remove_exit_folder()
{
    // Nothing here may throw: a test may have pointed TMPDIR at a folder it removed.
    std::error_code ignored;
    fs::current_path("/", ignored);
    for (const live_folder &folder : live_folders) {
        if (folder.owner == getpid()) fs::remove_all(folder.root, ignored);
    }
    // A death test's child ends through here too: the folder stays the parent's.
    if (getpid() != exit_folder_owner) return;
    fs::remove_all(exit_folder, ignored);
}

}  // namespace

temporary_tag_folder::temporary_tag_folder(const std::string &prefix)
{
    std::random_device random;
    root = fs::temp_directory_path() / (prefix + "-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(root);
    if (exit_folder.empty()) {
        starting_folder = fs::current_path();
        // In the system's own temporary folder: a test may point TMPDIR at one of its own and remove it.
        exit_folder = fs::path("/tmp") / ("kest-test-exit-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(exit_folder);
        exit_folder_owner = getpid();
        std::atexit(remove_exit_folder);
    }
    live_folders.push_back({root, getpid()});
    previous = fs::current_path();
    fs::current_path(root);
    unsetenv("KEST_CD_ROOT");
    initialize_error_log("Kest III");
    clear_error();
}

temporary_tag_folder::~temporary_tag_folder()
{
    tag_files_close_all();
    set_program_folder(nullptr);
    clear_error();
    std::error_code ignored;
    fs::current_path(previous == starting_folder ? exit_folder : previous, ignored);
    fs::remove_all(root, ignored);
    std::erase_if(live_folders, [this](const live_folder &folder) { return folder.root == root; });
}

bool temporary_tag_folder::write_local(const std::vector<kit_tag> &tags, std::string *error)
{
    bool ok = kit_write_local_tags(root.string(), tags, error);
    set_program_folder(root.string().c_str());
    return ok;
}

bool temporary_tag_folder::write_monolithic(const std::string &path, u16 kind, const std::vector<kit_tag> &tags,
    std::string *error, const std::vector<kit_entry_point> &entries)
{
    fs::create_directories((root / path).parent_path());
    bool ok = kit_write_monolithic_file((root / path).string(), kind, 0, "", tags, error, "kit", entries);
    set_program_folder(root.string().c_str());
    return ok;
}

bool temporary_tag_folder::mount()
{
    set_program_folder(root.string().c_str());
    tag_files_initialize();
    bool ok = tag_files_open(false, nullptr, 0, NONE);
    clear_error();  // missing base files are no concern here
    return ok;
}

std::string temporary_tag_folder::log() const
{
    std::ifstream in(root / "kest_log.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
