/*
 * Keeps a second copy of the program from running for the same user by holding flock on a per-user
 * file. The open descriptor is the lock: it stays in lock_descriptor until release or process end.
 */
#include "platform/single_instance.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

static int lock_descriptor = -1;

bool get_single_instance_lock_path(char *buffer, std::size_t size)
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    int length;
    if (runtime && runtime[0] == '/') {
        length = std::snprintf(buffer, size, "%s/kest.lock", runtime);
    } else {
        // The shared temporary folder needs the user in the name to stay per-user.
        const char *temporary = std::getenv("TMPDIR");
        if (!temporary || temporary[0] != '/') temporary = "/tmp";
        length = std::snprintf(buffer, size, "%s/kest-%u.lock", temporary, unsigned(getuid()));
    }
    // snprintf returns the full length without terminator, so a length equal to size means the
    // path was cut.
    return length > 0 && std::size_t(length) < size;
}

single_instance_result acquire_single_instance_lock()
{
    // A second open would be a separate file description and collide with our own lock.
    if (lock_descriptor >= 0) return single_instance_acquired;
    char path[4096];
    if (!get_single_instance_lock_path(path, sizeof(path))) return single_instance_unavailable;
    // O_CLOEXEC keeps started programs from inheriting the lock; O_NOFOLLOW refuses a symbolic
    // link as the file.
    int descriptor = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) return single_instance_unavailable;
    int result;
    do {
        result = flock(descriptor, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // Read errno before close, which may change it.
        bool held = errno == EWOULDBLOCK;
        close(descriptor);
        return held ? single_instance_held_elsewhere : single_instance_unavailable;
    }
    lock_descriptor = descriptor;
    return single_instance_acquired;
}

void release_single_instance_lock()
{
    if (lock_descriptor < 0) return;
    close(lock_descriptor);
    lock_descriptor = -1;
}
