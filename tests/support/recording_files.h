// Saved games and films for the screens that list them, written through the
// recording writer: a head, a saved-game section with or without a snapshot,
// and one empty last block.
#pragma once

#include <vector>

#include "platform/basic_types.h"
#include "foundation/tag_file_formats.h"

struct recording_file {
    tag group = 'save';           // 'save' or 'reco'
    const char *name = "";
    tag mesh = NONE_TAG;
    u16 difficulty = 2;
    u16 version = 3;              // as stored: above 3 the game cannot play it
    bool snapshot = true;         // a 320 x 240 snapshot of format 2
    u8 shade = 0;                 // varies the snapshot's pattern
};

// The tag, or NONE when it could not be written.
tag_handle write_recording_file(const recording_file &file);
// The snapshot's pixels as write_recording_file stores them (alpha, blue,
// green, red; top row first).
std::vector<u8> recording_file_snapshot(u8 shade);
// A tag of the group too short to hold a recording's head.
tag_handle write_unreadable_recording(tag group, const char *name);
