// One copy of the game per user: an exclusive lock on a file in the user's
// runtime folder ($XDG_RUNTIME_DIR, else the system temporary folder), held
// until the process ends.
#pragma once

#include "platform/basic_types.h"

enum single_instance_result : u8 {
    single_instance_acquired,
    single_instance_held_elsewhere,
    single_instance_unavailable,  // the lock file cannot be opened: nothing to compare with
};

single_instance_result acquire_single_instance_lock();
void release_single_instance_lock();

// The lock file's path; false when it does not fit the buffer.
bool get_single_instance_lock_path(char *buffer, std::size_t size);
