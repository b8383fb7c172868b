/*
 * Opens the libraries with dlopen and looks up each function with dlsym, keeping the addresses in
 * an array indexed by media_function. load_media_libraries does this once under load_lock and
 * records the outcome in state; the release store there makes the addresses and the error text
 * visible to threads that read state with acquire. A failure is remembered as well, so later calls
 * return false without trying again until forget_media_libraries_for_tests resets state.
 */
#include "platform/media_libraries.h"

extern "C" {
#include <libavcodec/version_major.h>
#include <libavformat/version_major.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
#include <libswresample/version_major.h>
#include <libswscale/version_major.h>
}

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

// The libraries by the sonames of the headers the game was built with: a
// library of another major version has another ABI and is not taken.
enum media_library : i32 { avutil, avcodec, avformat, swresample, swscale, media_library_count };

// Indexed by media_library, so the order must stay that of the enum.
constexpr const char *LIBRARY_FILES[media_library_count] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
    "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
    "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
};

struct function_name {
    media_library library;
    const char *name;
};

// Expanded from the same list as media_function, so entry i describes function i: entry 0 is
// avutil with "av_channel_layout_compare".
constexpr function_name FUNCTION_NAMES[media_function_count] = {
#define KEST_MEDIA_FUNCTION_NAME(library, name) {library, #name},
    KEST_MEDIA_FUNCTIONS(KEST_MEDIA_FUNCTION_NAME)
#undef KEST_MEDIA_FUNCTION_NAME
};

enum load_state : i32 { not_tried, loaded, failed };

std::mutex load_lock;
std::atomic<i32> state {not_tried};
void *addresses[media_function_count] = {};
char error_text[512] = "";
const char *first_library_override = nullptr;

bool load_locked()
{
    void *handles[media_library_count] = {};
    // The override replaces index 0 alone, which is avutil.
    for (i32 i = 0; i < media_library_count; i++) {
        const char *file = i == 0 && first_library_override ? first_library_override : LIBRARY_FILES[i];
        // Local: nothing else in the process should bind to these by chance.
        handles[i] = dlopen(file, RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) {
            // dlerror clears its message when read, so one call serves both the test and the text.
            const char *reason = dlerror();
            std::snprintf(error_text, sizeof(error_text), "couldn't load %s: %s", file, reason ? reason : "unknown");
            return false;
        }
    }
    for (i32 i = 0; i < media_function_count; i++) {
        dlerror();
        addresses[i] = dlsym(handles[FUNCTION_NAMES[i].library], FUNCTION_NAMES[i].name);
        if (!addresses[i]) {
            std::snprintf(error_text, sizeof(error_text), "%s has no function %s",
                LIBRARY_FILES[FUNCTION_NAMES[i].library], FUNCTION_NAMES[i].name);
            // All or nothing: addresses found before the missing one are dropped too.
            for (void *&address : addresses) address = nullptr;
            return false;
        }
    }
    return true;
}

}  // namespace

bool load_media_libraries()
{
    const i32 known = state.load(std::memory_order_acquire);
    if (known != not_tried) return known == loaded;
    std::lock_guard<std::mutex> hold(load_lock);
    // A thread that waited for the lock finds the answer already stored here and doesn't load a
    // second time.
    if (state.load(std::memory_order_relaxed) == not_tried) {
        error_text[0] = 0;
        state.store(load_locked() ? loaded : failed, std::memory_order_release);
    }
    return state.load(std::memory_order_relaxed) == loaded;
}

bool media_libraries_loaded() { return state.load(std::memory_order_acquire) == loaded; }

const char *get_media_libraries_error()
{
    return state.load(std::memory_order_acquire) == failed ? error_text : "";
}

void *media_function_address(media_function which)
{
    if (which < 0 || which >= media_function_count || !media_libraries_loaded()) return nullptr;
    return addresses[which];
}

void forget_media_libraries_for_tests(const char *first_library_file)
{
    std::lock_guard<std::mutex> hold(load_lock);
    // Only the pointer is kept, so the string must outlive the next load.
    first_library_override = first_library_file;
    for (void *&address : addresses) address = nullptr;
    error_text[0] = 0;
    state.store(not_tried, std::memory_order_release);
}
