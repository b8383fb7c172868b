/*
 * Checks where the lock that keeps the game to one running copy is placed, and how it is taken and
 * released. A guard object points XDG_RUNTIME_DIR at a folder for the length of a block, and the
 * lock functions work out their path from that variable. When the block ends the guard releases
 * the lock and restores the variable, so it must outlive the calls it covers.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/single_instance.h"
#include "support/program_runner.h"

namespace {

// Points the lock at a folder of the test's own and puts the old setting back.
class lock_folder {
public:
    explicit lock_folder(const char *variable_value)
    {
        const char *old = std::getenv("XDG_RUNTIME_DIR");
        had_old = old != nullptr;
        // The text is copied because setenv may invalidate the pointer getenv returned. The
        // separate flag tells a variable that was unset from one set to nothing.
        if (old) saved = old;
        if (variable_value) setenv("XDG_RUNTIME_DIR", variable_value, 1);
        else unsetenv("XDG_RUNTIME_DIR");
    }
    ~lock_folder()
    {
        // Released first, while the variable still names the folder the lock was taken in.
        release_single_instance_lock();
        if (had_old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
    }

private:
    bool had_old = false;
    std::string saved;
};

} // namespace

TEST(single_instance, lock_file_lives_in_the_runtime_folder_else_per_user_in_the_temporary_one)
{
    char path[256];
    {
        lock_folder folder("/run/user/1000");
        ASSERT_TRUE(get_single_instance_lock_path(path, sizeof(path)));
        EXPECT_STREQ(path, "/run/user/1000/kest.lock");
    }
    {
        lock_folder folder(nullptr);
        ASSERT_TRUE(get_single_instance_lock_path(path, sizeof(path)));
        std::string text = path;
        EXPECT_NE(text.find("/kest-"), std::string::npos) << text;
        EXPECT_EQ(text.substr(text.size() - 5), ".lock");
    }
    {
        // A relative folder would depend on where the game was started, so it is passed over.
        lock_folder folder("relative/folder");
        ASSERT_TRUE(get_single_instance_lock_path(path, sizeof(path)));
        EXPECT_EQ(std::string(path).find("relative"), std::string::npos) << path;
    }
    // Eight bytes cannot hold "/run/user/1000/kest.lock", and the path is refused, not cut.
    char small[8];
    lock_folder folder("/run/user/1000");
    EXPECT_FALSE(get_single_instance_lock_path(small, sizeof(small)));
}

TEST(single_instance, the_lock_is_held_until_released)
{
    std::string runtime = make_temporary_folder("kest-runtime");
    {
        lock_folder folder(runtime.c_str());
        ASSERT_EQ(acquire_single_instance_lock(), single_instance_acquired);
        // Asking again in the same process keeps the one lock.
        EXPECT_EQ(acquire_single_instance_lock(), single_instance_acquired);
        release_single_instance_lock();
        EXPECT_EQ(acquire_single_instance_lock(), single_instance_acquired);
    }
    remove_folder(runtime);
}

TEST(single_instance, an_unusable_lock_folder_does_not_count_as_another_copy)
{
    lock_folder folder("/nonexistent/kest-test-folder");
    EXPECT_EQ(acquire_single_instance_lock(), single_instance_unavailable);
}
