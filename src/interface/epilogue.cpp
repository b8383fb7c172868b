/*
 * Shows the picture, text and music screens before and after a level and decides what the shell
 * does next. At a game's end note_level_end stores the ending state and a kill tally in two
 * globals, which run_level_end_screen later reads, so the first must run before the second. The
 * level-end screen turns the player's button into a new level, a reload, the epilogue or the main
 * menu. Its timed waits, like those of the stories and credits, go through run_sequence_dialogs,
 * which runs a dialog frame by frame and calls a small step procedure. Music and sounds are
 * optional throughout: a missing one leaves the screen silent.
 */
#include "interface/epilogue.h"

#include "game/main.h"
#include "game/shell.h"
#include "core/game_statistics.h"
#include "core/saved_games.h"
#include "dialogs/buttons.h"
#include "dialogs/dialogs.h"
#include "dialogs/scrolling_text.h"
#include "dialogs/simple_controls.h"
#include "foundation/definitions.h"
#include "foundation/heap_sort.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "interface/game_preferences.h"
#include "world/collections.h"
#include "sound/movies.h"
#include "world/sound_definitions.h"
#include "sound/sound_manager.h"
#include "world/mesh.h"

#include <cstdio>
#include <cstring>

u32 (*sequence_clock)() = nullptr;

namespace {

// With 30 ticks to the second a tick lasts 33.3 ms, so 34 rounds up and the clock limit falls just
// behind a frame counter that keeps pace.
constexpr u32 MS_PER_TICK = 34;  // a wait on a frozen frame counter gives up after this per tick
constexpr tag MAIN_MENU_LEVEL = '00tr';
constexpr tag LEVEL_END_DIALOG = 'insu';
constexpr u32 LEVEL_END_FLAGS = 0x100500;
constexpr i16 LEVEL_END_TEXT_ITEM = 2222;
constexpr i16 LEVEL_END_REPORT_ITEM = 1099;
constexpr i16 LEVEL_END_QUIT = 1;
constexpr i16 LEVEL_END_RETRY = 3;
constexpr i16 LEVEL_END_CONTINUE = 4;
constexpr tag LAYER_DIALOG = 'diba';
constexpr u32 LAYER_FLAGS = 0x180400;
constexpr tag TEXT_DIALOG = 'inge';
constexpr u32 STORY_TEXT_FLAGS = 0x180001;
constexpr u32 EPILOGUE_FLAGS = 0x180000;
constexpr u32 CREDITS_FLAGS = 0x80400;
constexpr i16 STORY_TEXT_ITEM = 1;
constexpr u16 STORY_TEXT_SPEED = 150;
constexpr u16 LEVEL_END_TEXT_SPEED = 2;
// At 30 ticks a second this gives 7.5 scroll steps a second.
constexpr i32 TEXT_STEP_TICKS = 4;
constexpr i32 FADE_OUT_STEPS = 8;
constexpr i32 PICTURE_FADE_TICKS = 60;  // 2.0 s
// 13 seconds at 30 ticks a second.
constexpr i32 CREDITS_PAGE_TICKS = 390;
constexpr i32 CREDITS_FADE_TICKS = 30;  // the page's 1.0 s fade, at most
// Two digits at most, so that "cr" and the number fill the four characters of a tag.
constexpr i32 LAST_CREDITS_PAGE = 99;
constexpr tag EPILOGUE_TEXT = 'epil';
constexpr tag CLOSING_STORY = 'cx15';
constexpr rgb_color WHITE = {0xFFFF, 0xFFFF, 0xFFFF, 0};
constexpr rgb_color PARCHMENT = {63479, 59881, 42919, 0};
constexpr tag LEVEL_END_BUTTONS = 'SFB1';
constexpr tag SUCCESS_SOUND = 'wisc';
constexpr tag FAILURE_SOUND = 'losc';
constexpr tag EPILOGUE_SOUND = 'pean';
// The tally's words: each side's title, then the columns' headings.
constexpr tag LEVEL_END_TALLY_STRINGS = 'inlt';
// These values are indices into the 'inlt' string list, so their order must match the order of its
// strings.
enum : i32 { TALLY_OWN_TITLE, TALLY_ENEMY_TITLE, TALLY_FIELDED, TALLY_LOST, TALLY_KILLS };
// The report's sections: four columns for the player's side, three for the enemy's.
constexpr i32 TALLY_OWN_SECTION = 1, TALLY_ENEMY_SECTION = 2;
constexpr i32 TALLY_KINDS = 4;  // the kinds with the most kills, per side

// Holds the last game's result until the next one is noted; run_level_end_screen reads it to pick
// pictures, buttons and the next level.
u16 epilogue_state;
// The level-end report is given this object's address, so it has to outlive the screen.
report_statistics level_end_tally;

u32 clock_now() { return sequence_clock ? sequence_clock() : machine_tick_count(); }

// Both 0 and NONE_TAG mean "no picture" in the level and story data, so both are ruled out before
// the lookup.
bool picture_exists(tag picture) { return picture != NONE_TAG && picture != 0 && find_tag('jpeg', picture) != NONE; }

const char *text_of(tag text_tag)
{
    // Looked up quietly first: a missing text is skipped, not an error.
    if (text_tag == NONE_TAG || text_tag == 0 || find_tag('text', text_tag) == NONE) return nullptr;
    i16 index = get_text(text_tag);
    if (index == NONE) return nullptr;
    return get_text_string(index, nullptr);
}

// The name need not be terminated within size bytes; one that make_music_path refuses simply means
// no music.
void play_music(const char *name, i32 size)
{
    // The longest path takes 44 bytes: 8 for "\movies\", 31 for the name, 4 for ".mp3" and the
    // terminator.
    char path[64];
    if (make_music_path(name, size, path, sizeof(path))) play_movie(path, MOVIE_BACKGROUND, true, false);
}

// A data set may leave the sound out; the screen then shows without it.
void play_screen_sound(tag sound_tag)
{
    i16 sound = get_optional_definition_index(&sound_definitions, sound_tag);
    if (sound != NONE) play_sound(sound, NONE, nullptr, 256);
}

// Reads leading digits and stops at the first other character: "120x" gives 120, while "" and "-5"
// give 0.
i32 parse_ticks(const char *digits, i32 maximum)
{
    i32 value = 0;
    for (const char *c = digits; *c >= '0' && *c <= '9'; c++) {
        value = value * 10 + (*c - '0');
        // Testing inside the loop keeps the value from overflowing on a long run of digits, since
        // it is at most the maximum before the next multiplication.
        if (value > maximum) return maximum;
    }
    return value;
}

// Packs the first character into the highest byte, as a tag literal does: "cr07" becomes
// 0x63723037. The line must have at least four characters; the u8 casts keep characters above 127
// from spreading their sign into the other bytes.
tag tag_of_line(const char *line)
{
    return tag(u32(u8(line[0])) << 24 | u32(u8(line[1])) << 16 | u32(u8(line[2])) << 8 | u32(u8(line[3])));
}

// Once the text has passed, the tally of the battle shows where it was.
bool scroll_level_end_text(dialog *screen, i32)
{
    scroll_scrolling_text(screen, LEVEL_END_TEXT_ITEM);
    // run_level_end_screen hid the report when there was text to scroll; the finished text brings
    // it back.
    if (is_scrolling_text_finished(screen, LEVEL_END_TEXT_ITEM) && find_dialog_item(screen, LEVEL_END_REPORT_ITEM))
        set_dialog_item_visible(screen, LEVEL_END_REPORT_ITEM, true);
    // Finishing the text does not end the run, because the screen waits for a button.
    return true;
}

// Unlike the level-end step, this one ends the run by returning false when the text has finished.
bool scroll_until_passed(dialog *screen, i32)
{
    scroll_scrolling_text(screen, STORY_TEXT_ITEM);
    return !is_scrolling_text_finished(screen, STORY_TEXT_ITEM);
}

// Maps a step level to a 16-bit fade: level 32 gives 8192 and the top level 255 gives 65280.
bool fade_text_step(dialog *screen, i32 level)
{
    set_scrolling_text_fade(screen, STORY_TEXT_ITEM, u16(level * 256 > 65535 ? 65535 : level * 256));
    return true;
}

bool keep_showing(dialog *, i32) { return true; }

// Ends the wait as soon as the page is fully transparent; the step count passed with it is the
// upper limit.
bool still_fading_out(dialog *window, i32) { return window->opacity > 0.0f; }

// The state of a playing story: its text layer keeps scrolling while the pictures wait.
struct story_run {
    dialog *text;
    i32 interval;
    // Carried over from one wait to the next, so the text keeps its rhythm when the picture
    // changes.
    i32 ticks_since_scroll;
    // Once set it stays set, which ends the picture loop in play_story_sequence.
    bool skipped;
};
// A step procedure receives just the dialog and a level, so story_tick finds its state here. It
// points to a local of play_story_sequence and is valid only while the picture loop runs.
story_run *current_story;

// Called once per tick. With an interval of 3 the text moves on the 3rd, 6th and 9th tick.
bool story_tick(dialog *, i32)
{
    story_run &run = *current_story;
    if (++run.ticks_since_scroll >= run.interval) {
        run.ticks_since_scroll = 0;
        scroll_scrolling_text(run.text, STORY_TEXT_ITEM);
    }
    return true;
}

// Waits the ticks on the layers while the story's text scrolls; false once the text is skipped.
bool story_wait(i32 ticks)
{
    story_run &run = *current_story;
    // No frame is run for an empty wait. A negative count must not reach run_sequence_dialogs,
    // which would take it as a run without end.
    if (ticks <= 0) return !is_scrolling_text_skipped(run.text, STORY_TEXT_ITEM);
    i16 hit = run_sequence_dialogs(run.text, ticks, 1, story_tick, true, STORY_TEXT_ITEM);
    // A skipped text and a wait that ran its course both return NONE, so the text has to be asked
    // again to tell them apart.
    if (hit != NONE || is_scrolling_text_skipped(run.text, STORY_TEXT_ITEM)) run.skipped = true;
    return !run.skipped;
}

// Shows the pages one by one in a single dialog above a backdrop that stays up throughout, so the
// game does not appear between two pages.
void run_credits()
{
    dialog *backdrop = new_dialog(LAYER_DIALOG, nullptr, nullptr, 0, CREDITS_FLAGS);
    if (!backdrop) return;
    play_movie("\\movies\\credits.mp3", MOVIE_BACKGROUND, true, true);
    dialog *page = new_dialog(LAYER_DIALOG, nullptr, nullptr, 0, LAYER_FLAGS);
    if (page) {
        set_dialog_fade(page, 1.0f, 1.0f);
        // The loop has no limit of its own: the first missing picture ends it, so a gap in the
        // numbering cuts the credits short. After page 99 the tag is NONE_TAG, which
        // picture_exists refuses.
        for (i32 n = 0;; n++) {
            tag picture = credits_page_tag(n);
            if (!picture_exists(picture)) break;
            set_dialog_background_picture(page, picture);
            show_dialog(page, true);
            // Any click on either dialog ends the credits.
            if (run_sequence_dialogs(page, CREDITS_PAGE_TICKS, 1, keep_showing, false, NONE) != NONE) break;
            // Hidden at once the page would vanish and the next would not fade in from black.
            fade_out_dialog(page);
            if (run_sequence_dialogs(page, CREDITS_FADE_TICKS, 1, still_fading_out, false, NONE) != NONE) break;
            show_dialog(page, false);
        }
        delete_dialog(page);
    }
    stop_movie();
    delete_dialog(backdrop);
}

}  // namespace

// ---------------------------------------------------------------- pieces

void set_epilogue_state(u16 result) { epilogue_state = result; }

namespace {

// The strings of one section, added to the tally only when they all fit.
struct tally_section {
    // Terminated strings back to back, in the same layout as the tally's own buffer, so that a
    // finished section can be copied in one piece.
    char strings[REPORT_STRINGS_SIZE];
    i32 used = 0;
    bool fits = true;

    // A null text is stored as an empty string, so the cells after it keep their columns. "Lost"
    // takes 5 bytes with its terminator.
    void add(const char *text)
    {
        const i32 length = i32(std::strlen(text ? text : ""));
        // After one string fails to fit, later ones are refused too, even short ones; otherwise
        // the cells would shift into the wrong columns.
        if (!fits || used + length + 1 > REPORT_STRINGS_SIZE) {
            fits = false;
            return;
        }
        std::memcpy(strings + used, text ? text : "", std::size_t(length));
        strings[used + length] = 0;
        used += length + 1;
    }
    void add(u32 number)
    {
        char text[16];
        std::snprintf(text, sizeof(text), "%u", unsigned(number));
        add(text);
    }
};

// Writes a title, a row of headings and one row per kind. With three kinds the player's side has 1
// + 4 x 4 = 17 strings; the enemy's side has no fielded column and so 1 + 4 x 3 = 13.
void add_tally_side(i16 list, bool own, i32 *used)
{
    unit_summary_row rows[64];
    const i16 count = summarize_units_by_definition(rows, 64, own);
    if (count <= 0) return;
    // Sorting has to come before the cut to TALLY_KINDS, or the kinds kept would not be those with
    // the most kills.
    heap_sort(rows, count, sizeof(unit_summary_row), compare_summary_kills);
    const i16 kinds = count < TALLY_KINDS ? count : i16(TALLY_KINDS);
    tally_section section;
    section.add(get_string_from_list(list, own ? TALLY_OWN_TITLE : TALLY_ENEMY_TITLE));
    // The column of kind names has no heading, but its cell must be present to keep the others
    // aligned.
    section.add("");
    if (own) section.add(get_string_from_list(list, TALLY_FIELDED));
    section.add(get_string_from_list(list, TALLY_LOST));
    section.add(get_string_from_list(list, TALLY_KILLS));
    for (i16 k = 0; k < kinds; k++) {
        section.add(get_monster_kind_name(rows[k].definition));
        if (own) section.add(u32(rows[k].added));
        section.add(u32(rows[k].lost));
        section.add(u32(rows[k].kills));
    }
    // A side that does not fit is left out whole. Nothing has been written and *used is unchanged,
    // so the other side can still be added.
    if (!section.fits || *used + section.used > REPORT_STRINGS_SIZE) return;
    std::memcpy(level_end_tally.strings + *used, section.strings, std::size_t(section.used));
    *used += section.used;
    const i32 index = own ? TALLY_OWN_SECTION : TALLY_ENEMY_SECTION;
    // One bit per section present: the player's side sets 2, the enemy's sets 4, both together
    // make 6.
    level_end_tally.section_mask = u16(level_end_tally.section_mask | (1u << index));
    level_end_tally.rows[index] = i16(1 + kinds);  // the headings' row, then the kinds
}

} // namespace

// The state is set and the old tally cleared before anything can return early, so a missing string
// list gives an empty tally and not that of an earlier battle.
void note_level_end(u16 result)
{
    set_epilogue_state(result);
    level_end_tally = {};
    if (find_tag('stli', LEVEL_END_TALLY_STRINGS) == NONE) return;
    const i16 list = get_string_list(LEVEL_END_TALLY_STRINGS);
    if (list == NONE) return;
    i32 used = 0;
    // The strings of both sides share one buffer in this order; used carries the end of the first
    // side to the second.
    add_tally_side(list, true, &used);
    add_tally_side(list, false, &used);
}

const report_statistics *get_level_end_tally() { return &level_end_tally; }

void set_level_end_tally(const report_statistics &tally) { level_end_tally = tally; }

u16 get_epilogue_state() { return epilogue_state; }

// With 8 steps the levels are 32, 64 and so on up to 224, then 256 capped to 255. The product is
// taken in 64 bits because a large step times 256 would overflow 32.
i32 sequence_step_level(i32 step, i32 step_count)
{
    if (step_count <= 0 || step <= 0) return 0;
    i64 level = i64(step) * 256 / step_count;
    return level > 255 ? 255 : i32(level);
}

// Apart from null or empty arguments, a refusal leaves path as an empty string. Letters, digits,
// '_' and '-' include no dot or separator, so the name stays a plain file name under "\movies\".
bool make_music_path(const char *name, i32 size, char *path, i32 path_size)
{
    if (!name || size <= 0 || !path || path_size <= 0) return false;
    path[0] = 0;
    i32 length = 0;
    // The size is tested before the character is read, so a name without a terminator is not read
    // past its field.
    while (length < size && length < MUSIC_NAME_SIZE && name[length]) {
        char c = name[length];
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!allowed) return false;
        length++;
    }
    // A name that fills its 32 bytes has no end within them.
    if (length == 0 || length >= MUSIC_NAME_SIZE) return false;
    // snprintf returns the length the whole path would need, so a result of path_size or more
    // means it was cut off.
    i32 written = std::snprintf(path, size_t(path_size), "\\movies\\%.*s.mp3", length, name);
    if (written < 0 || written >= path_size) {
        path[0] = 0;
        return false;
    }
    return true;
}

// The range check keeps the name at four characters; page 100 would need five and be cut to
// "cr10", the tag of page 10.
tag credits_page_tag(i32 page)
{
    if (page < 0 || page > LAST_CREDITS_PAGE) return NONE_TAG;
    char name[5];
    std::snprintf(name, sizeof(name), "cr%02d", page);
    return tag_of_line(name);
}

// State 2 picks set 1 only when the level names an alternative; any state other than 1 and 2
// counts as a failure.
i16 choose_level_end_set(u16 state, tag alternative_next_level)
{
    switch (state) {
    case 1: return 0;
    case 2: return alternative_next_level == NONE_TAG || alternative_next_level == 0 ? 0 : 1;
    default: return 1;
    }
}

void parse_story_lines(const char *const *lines, i32 count, story_sequence *story)
{
    if (!story) return;
    std::memset(story, 0, sizeof(*story));
    story->text = NONE_TAG;
    story->interval = 1;
    // Lines past the end and null strings read as "", so the code below needs no checks of its
    // own.
    auto line = [&](i32 n) -> const char * { return n < count && lines && lines[n] ? lines[n] : ""; };
    char path[64];
    // The path is built only to test the name and then dropped; the story keeps the bare name and
    // play_music builds the path again. A name that passes has at most 31 characters and fits the
    // field.
    if (make_music_path(line(0), MUSIC_NAME_SIZE, path, sizeof(path)))
        std::snprintf(story->music, sizeof(story->music), "%s", line(0));
    if (std::strlen(line(1)) >= 4) story->text = tag_of_line(line(1));
    i32 interval = parse_ticks(line(2), STORY_MAXIMUM_TICKS);
    story->interval = interval < 1 ? 1 : interval;
    for (i32 n = 3; n < count && story->picture_count < STORY_MAXIMUM_PICTURES; n++) {
        const char *text = line(n);
        // A picture line is a four-character tag, one more character and the ticks.
        if (std::strlen(text) < 6) break;
        story_picture &picture = story->pictures[story->picture_count++];
        picture.picture = tag_of_line(text);
        // "ab01 90" gives the tag 'ab01' and 90 ticks. The character at index 4 is skipped
        // whatever it is, and the ticks are capped at STORY_MAXIMUM_TICKS.
        picture.ticks = parse_ticks(text + 5, STORY_MAXIMUM_TICKS);
    }
}

// NONE covers several endings: no screen, a quit request, a skipped text, a step that returned
// false or a completed count. A caller that must tell them apart has to check for itself, as
// story_wait does.
i16 run_sequence_dialogs(dialog *screen, i32 step_count, i32 ticks_per_step, sequence_step_proc step,
                         bool stop_on_skip, i16 text_item)
{
    if (!screen) return NONE;
    // A negative value cast to unsigned below would become an enormous wait.
    if (ticks_per_step < 1) ticks_per_step = 1;
    u32 last_frame = get_dialog_frame_counter();
    u32 waited_from = clock_now();
    i32 done = 0;
    while (!shell_quit_requested()) {
        // A hit is returned before the skip test and the step, so a button works at once even in
        // the middle of a long wait.
        i16 hit = run_modal_dialog(screen);
        if (hit != NONE) return hit;
        if (stop_on_skip && text_item != NONE && is_scrolling_text_skipped(screen, text_item)) return NONE;
        // A frozen game stops the frame counter: the wait then ends by the clock.
        u32 frames = get_dialog_frame_counter() - last_frame;
        // The wait goes on only while both limits are unmet: 4 ticks end after 4 frames or 136 ms,
        // whichever comes first. Unsigned subtraction keeps both differences right when a counter
        // wraps.
        if (frames < u32(ticks_per_step) && clock_now() - waited_from < u32(ticks_per_step) * MS_PER_TICK) continue;
        // The next wait starts from now, so after a slow frame the missed steps are not made up in
        // a burst.
        last_frame = get_dialog_frame_counter();
        waited_from = clock_now();
        done++;
        // The step runs before the count is tested, so the last one still gets level 255.
        if (step && !step(screen, sequence_step_level(done, step_count))) return NONE;
        if (step_count >= 0 && done >= step_count) return NONE;
    }
    return NONE;
}

// ---------------------------------------------------------------- the screens

void play_story_sequence(tag list_tag)
{
    // Most levels have no story: no list is no error.
    if (find_tag('stli', list_tag) == NONE) return;
    i16 list = get_string_list(list_tag);
    if (list == NONE) return;
    i32 count = string_list_count(list);
    // Room for at least one pointer, so an empty list does not ask for zero bytes.
    const char **lines = static_cast<const char **>(allocate_pointer(sizeof(char *) * size_t(count > 0 ? count : 1)));
    story_sequence *story = static_cast<story_sequence *>(allocate_pointer(sizeof(story_sequence)));
    if (!lines || !story) {
        if (lines) dispose_pointer(lines);
        if (story) dispose_pointer(story);
        return;
    }
    for (i32 n = 0; n < count; n++) lines[n] = get_string_from_list(list, n);
    parse_story_lines(lines, count, story);
    // The parsed story holds copies of the name, tags and numbers and no pointers into the lines,
    // so the array can go now.
    dispose_pointer(lines);

    // Two layers make the cross-fade: the upper one fades the new picture in while the lower one
    // still shows the previous one.
    dialog *lower = new_dialog(LAYER_DIALOG, nullptr, nullptr, 0, LAYER_FLAGS);
    dialog *upper = new_dialog(LAYER_DIALOG, nullptr, nullptr, 0, LAYER_FLAGS);
    dialog *text = new_dialog(TEXT_DIALOG, nullptr, nullptr, 0, STORY_TEXT_FLAGS);
    // If one of the three dialogs could not be made the story is passed over, but those that were
    // made are still deleted below.
    if (lower && upper && text) {
        // The text floats over the pictures.
        set_dialog_background(text, NONE, 0);
        const char *words = text_of(story->text);
        if (words) set_scrolling_text(text, STORY_TEXT_ITEM, STORY_TEXT_SPEED, &WHITE, words);
        if (story->music[0]) play_music(story->music, MUSIC_NAME_SIZE);
        story_run run = {text, story->interval, 0, false};
        current_story = &run;
        for (i16 p = 0; p < story->picture_count && !run.skipped; p++) {
            const story_picture &picture = story->pictures[p];
            bool shown = picture_exists(picture.picture);
            if (shown) {
                set_dialog_background_picture(upper, picture.picture);
                set_dialog_fade(upper, 2.0f, 1.0f);
                show_dialog(upper, true);
                if (!story_wait(PICTURE_FADE_TICKS)) break;
                // The lower layer must take over the picture before the upper one is hidden, or
                // the previous picture would show again for a moment.
                set_dialog_background_picture(lower, picture.picture);
                show_dialog(lower, true);
                show_dialog(upper, false);
            }
            // These ticks come on top of the fade: a picture with 90 ticks stays for 60 + 90 =
            // 150, or 5 seconds. A missing picture still uses up its ticks, which keeps the text
            // and the later pictures in time.
            story_wait(picture.ticks);
        }
        current_story = nullptr;
        rgb_color black = {0, 0, 0, 0};
        // The upper layer gives up its picture and turns black, covering the lower one while the
        // text and music fade.
        set_dialog_background(upper, NONE, 0);
        set_dialog_background_color(upper, &black);
        show_dialog(upper, true);
        fade_out_movie();
        // Stopping on a skip is turned off here, since a text the player has already skipped would
        // end the fade at once.
        run_sequence_dialogs(text, FADE_OUT_STEPS, 1, fade_text_step, false, NONE);
        stop_movie();
    }
    if (text) delete_dialog(text);
    if (upper) delete_dialog(upper);
    if (lower) delete_dialog(lower);
    dispose_pointer(story);
}

void run_epilogue()
{
    const char *words = text_of(EPILOGUE_TEXT);
    if (words) {
        dialog *screen = new_dialog(TEXT_DIALOG, nullptr, nullptr, 0, EPILOGUE_FLAGS);
        if (screen) {
            // The same tag names both the text and the picture behind it.
            set_dialog_background_picture(screen, EPILOGUE_TEXT);
            set_scrolling_text(screen, STORY_TEXT_ITEM, STORY_TEXT_SPEED, &WHITE, words);
            get_optional_definition_index(&sound_definitions, EPILOGUE_SOUND);
            play_music("epilogue", MUSIC_NAME_SIZE);
            // The step count of -1 sets no limit: the run ends when the text has passed, when it
            // is skipped or on a hit.
            run_sequence_dialogs(screen, -1, TEXT_STEP_TICKS, scroll_until_passed, true, STORY_TEXT_ITEM);
            stop_movie();
            delete_dialog(screen);
        }
    }
    // Played to its end or until a key or a button skips it.
    play_movie("\\movies\\cs14.mov", MOVIE_SKIPPABLE, false, false);
    play_story_sequence(CLOSING_STORY);
    run_credits();
}

// Works in three stages: unlock the level reached, show the screen if it has a picture, then act
// on the button. Unless the player is quitting the program, the shell is left with a state change
// requested.
void run_level_end_screen(tag level)
{
    mesh_header header;
    std::memset(&header, 0, sizeof(header));
    bool known = find_tag('mesh', level) != NONE && read_mesh_header(level, &header);
    u16 state = epilogue_state;
    // Done before the screen is shown, so the level stays unlocked whichever button follows.
    if (known && state == 1 && header.reached_level_tag != 0 && header.reached_level_tag != NONE_TAG)
        add_unlocked_level(header.reached_level_tag);
    if (level == MAIN_MENU_LEVEL || !known) {
        shell_set_next_state(shell_state_main_menu);
        return;
    }

    // One choice selects picture, text and music together and, further down, which buttons are
    // offered.
    i16 set = choose_level_end_set(state, header.alternative_next_level_tag);
    tag picture = set == 0 ? header.success_picture_tag : header.failure_picture_tag;
    tag text_tag = set == 0 ? header.success_text_tag : header.failure_text_tag;
    const char *music = set == 0 ? header.success_music_name : header.failure_music_name;
    bool saved_here = saved_game_is_on_mesh(level);

    // A level with no picture for this ending, or whose dialog cannot be made, goes on as if
    // Continue had been pressed.
    i16 result = LEVEL_END_CONTINUE;
    if (picture_exists(picture)) {
        dialog *screen = new_dialog(LEVEL_END_DIALOG, nullptr, nullptr, 0, LEVEL_END_FLAGS);
        if (screen) {
            set_dialog_background_picture(screen, picture);
            const char *words = text_of(text_tag);
            if (words && find_dialog_item(screen, LEVEL_END_TEXT_ITEM))
                set_scrolling_text(screen, LEVEL_END_TEXT_ITEM, LEVEL_END_TEXT_SPEED, &PARCHMENT, words);
            i16 buttons = get_collection(LEVEL_END_BUTTONS);
            for (i16 k = 1; k <= 4; k++) {
                if (!get_button_record(screen, k)) continue;
                if (buttons != NONE) set_button_picture(screen, k, buttons, 0);
                set_button_text_color(screen, k, &PARCHMENT);
            }
            if (set == 0) {
                set_dialog_item_visible(screen, LEVEL_END_RETRY, false);
                set_dialog_default_item(screen, LEVEL_END_CONTINUE);
                play_screen_sound(SUCCESS_SOUND);
            } else {
                // After a failure there is nothing to continue to; Retry takes the place of
                // Continue.
                set_dialog_item_visible(screen, LEVEL_END_CONTINUE, false);
                if (!saved_here) set_dialog_default_item(screen, LEVEL_END_RETRY);
                play_screen_sound(FAILURE_SOUND);
            }
            set_dialog_cancel_item(screen, LEVEL_END_QUIT);
            set_report_colors(screen, LEVEL_END_REPORT_ITEM, &WHITE, &WHITE, &WHITE);
            set_report_statistics(&level_end_tally);
            // Text and report take turns, so the report waits for scroll_level_end_text to show
            // it. Without words it is left as it is, since no text would come to an end and reveal
            // it.
            if (words && find_dialog_item(screen, LEVEL_END_TEXT_ITEM) && find_dialog_item(screen, LEVEL_END_REPORT_ITEM))
                set_dialog_item_visible(screen, LEVEL_END_REPORT_ITEM, false);
            play_music(music, MUSIC_NAME_SIZE);
            // Clears the preset Continue, which would otherwise keep the loop from running.
            result = NONE;
            while (result == NONE && !shell_quit_requested())
                result = run_sequence_dialogs(screen, -1, TEXT_STEP_TICKS, scroll_level_end_text, false, NONE);
            stop_movie();
            // The report must let go of the tally before the screen goes, so no later report draws
            // these figures by accident.
            set_report_statistics(nullptr);
            delete_dialog(screen);
        }
    }
    // When the program is quitting, no new level or menu is requested.
    if (shell_quit_requested()) return;

    tag next = state == 2 ? header.alternative_next_level_tag : header.next_level_tag;
    bool has_next = next != 0 && next != NONE_TAG;
    if (result == LEVEL_END_CONTINUE) {
        if (!has_next) {
            run_epilogue();
            shell_set_next_state(shell_state_main_menu);
            return;
        }
        // A next level that cannot be prepared leaves the request unmade: back to the menu.
        start_game_on_mesh(next, false);
        if (!shell_state_change_pending()) shell_set_next_state(shell_state_main_menu);
    } else if (result == LEVEL_END_QUIT) {
        // Leaving after winning the last level still plays the epilogue, as Continue would.
        if (set == 0 && !has_next) run_epilogue();
        shell_set_next_state(shell_state_main_menu);
    } else {
        // Retry returns to the saved game when it is on this level and otherwise starts the level
        // again from the beginning.
        if (saved_here) reload_last_saved_game();
        else start_game_on_mesh(level, true);
        // If neither the reload nor the restart requested a state change, the menu is the
        // fallback.
        if (!shell_state_change_pending()) shell_set_next_state(shell_state_main_menu);
    }
}

// ---------------------------------------------------------------- shell hooks

void run_pre_game_screen(tag mesh_tag) { play_story_sequence(mesh_tag); }

// Expects note_level_end to have run for this game, since the ending state and the tally come from
// there and not from the argument.
void run_mesh_epilogue(tag mesh_tag) { run_level_end_screen(mesh_tag); }
