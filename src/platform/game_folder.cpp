/*
 * Names the current folder where it can, then tests that it still exists before testing that it
 * can be written to.
 */
#include "platform/game_folder.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

game_folder_status check_game_folder(char *path, std::size_t size)
{
    if (size > 0) path[0] = '\0';
    char name[4096];
    bool named = getcwd(name, sizeof(name)) != nullptr;
    if (named && size > 0) {
        std::strncpy(path, name, size - 1);
        path[size - 1] = '\0';
    }
    struct stat status;
    // A deleted folder can remain current, and stat then still succeeds but counts no links. Other
    // getcwd failures, such as a name too long for the buffer, only leave the path empty.
    if ((!named && errno == ENOENT) || stat(".", &status) != 0 || status.st_nlink == 0) return game_folder_missing;
    if (access(".", W_OK) != 0) return game_folder_unwritable;
    return game_folder_usable;
}
