// An offscreen OpenGL context for render tests, set up as context creation
// sets up the game's OpenGL layer, and a recorder of the layer's GL calls.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/basic_types.h"
#include "platform/opengl_calls.h"

// Makes the 640 x 480 offscreen window and context, fills the GL table, sets up
// the texture cache (1024), probes and resets the render state.
bool make_gl_test_context();
// Unloads every texture and drops the context; the window stays for the next one.
void dispose_gl_test_context();
void destroy_gl_test_window();

class gl_test_context : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Drops the context the way teardown does and makes a new one.
    void remake_context();
};

// One recorded call: the GL function's name and its arguments as integers
// (enumerants, counts, pointers as addresses, floats times 1000).
struct gl_call {
    std::string name;
    std::vector<i64> arguments;
    bool operator==(const gl_call &other) const = default;
};
void PrintTo(const gl_call &call, std::ostream *out);

// Swaps every entry of the `gl` table for a wrapper that records the call and
// then calls through; stopping puts the table back.
void start_recording_gl_calls();
void stop_recording_gl_calls();
const std::vector<gl_call> &recorded_gl_calls();
void clear_recorded_gl_calls();

inline i64 gl_pointer_argument(const void *pointer) { return i64(reinterpret_cast<std::uintptr_t>(pointer)); }
