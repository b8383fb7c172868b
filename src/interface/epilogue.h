// Level end, story sequences, epilogue and credits: the full-screen
// sequences between single-player levels, built from pictures, scrolling
// text and music.
#pragma once

#include "platform/basic_types.h"

struct dialog;
struct report_statistics;

// Records the game's ending state: 1 success, 2 success with a possible
// alternative branch, 3 failure. Nothing else is written.
void set_epilogue_state(u16 result);
u16 get_epilogue_state();
// At a game's end, while its statistics stand: the ending state, and the
// tally of both sides that the level-end screen shows once its text has passed.
void note_level_end(u16 result);
// The tally last noted (no sections when none was).
const report_statistics *get_level_end_tally();
// Test seam: the tally as a game's end would have left it.
void set_level_end_tally(const report_statistics &tally);

// The level-end screen of the level and what follows it.
void run_level_end_screen(tag level);
// The story of a string list; nothing without one.
void play_story_sequence(tag list_tag);
// The epilogue text, the closing movie, the story 'cx15' and the credits.
void run_epilogue();

// Called every time the step's ticks have passed; false ends the run.
typedef bool (*sequence_step_proc)(dialog *screen, i32 level);
// Runs the screen frame by frame, calling the step procedure each time
// ticks_per_step ticks have passed with the level step × 256 / step count
// (at most 255; always 0 for a step count of -1, which runs until stopped).
// With stop_on_skip, a skipped scrolling text (text_item) ends the run.
// Returns the item hit, or NONE.
i16 run_sequence_dialogs(dialog *screen, i32 step_count, i32 ticks_per_step, sequence_step_proc step,
                         bool stop_on_skip, i16 text_item);
i32 sequence_step_level(i32 step, i32 step_count);

// A story list read: picture lines stop at the first line that is not one.
constexpr i32 STORY_MAXIMUM_PICTURES = 128;
constexpr i32 STORY_MAXIMUM_TICKS = 54000;  // half an hour
constexpr i32 MUSIC_NAME_SIZE = 32;
struct story_picture {
    tag picture;
    i32 ticks;
};
struct story_sequence {
    char music[MUSIC_NAME_SIZE];  // "" when the name is not one we play
    tag text;                     // NONE_TAG without one
    i32 interval;                 // ticks between scroll steps, at least 1
    i16 picture_count;
    story_picture pictures[STORY_MAXIMUM_PICTURES];
};
// From the strings of a story list (count of them).
void parse_story_lines(const char *const *lines, i32 count, story_sequence *story);
// Whether the music name (within size bytes) is 1..31 letters, digits, '_'
// or '-'; then path gets "\movies\<name>.mp3".
bool make_music_path(const char *name, i32 size, char *path, i32 path_size);
// The picture of credits page n, "cr00".."cr99"; NONE_TAG past the last.
tag credits_page_tag(i32 page);
// The set shown for an ending state: 0 success, 1 failure.
i16 choose_level_end_set(u16 state, tag alternative_next_level);

// Test seam: the millisecond clock of the waits (machine_tick_count when none).
extern u32 (*sequence_clock)();

// Hooks called by the shell and the module lifecycle.
void run_pre_game_screen(tag mesh_tag);
void run_mesh_epilogue(tag mesh_tag);
