// Scores: the kit's small language for the sound of movies and for music.
//
// One statement a line ('#' at the start of a word starts a comment, so that
// "F#3" is a note):
//   tempo <beats a minute>                20 to 400 (120 when not given)
//   voice <name> sine|square|triangle|noise [volume <0..1>] [attack <s>]
//         [decay <s>] [sustain <0..1>] [release <s>]
//   notes <voice> [times <n>] <note> ...  appends to the voice; times repeats
//                                         the line's notes
// A note is a pitch C0..B8 (C4 is middle C; '#' sharpens, 'b' flattens) or r
// for a rest, with an optional length in beats after ':' (1 when not given):
// "E4:0.5 D#4 r:2". A noise voice takes the pitch as its loudness only.
#pragma once

#include "platform/basic_types.h"

#include <string>
#include <vector>

enum kit_wave : u8 { kit_wave_sine, kit_wave_square, kit_wave_triangle, kit_wave_noise };

struct kit_score_note {
    i32 pitch = -1;  // MIDI note number; -1 a rest
    double beats = 1.0;
};

struct kit_score_voice {
    std::string name;
    kit_wave wave = kit_wave_sine;
    double volume = 0.5;
    double attack = 0.01;
    double decay = 0.05;
    double sustain = 0.8;
    double release = 0.05;
    std::vector<kit_score_note> notes;
};

struct kit_score {
    double tempo = 120.0;
    std::vector<kit_score_voice> voices;
};

// A line's words for scores, movies and music: quoted text keeps its quotes.
bool kit_split_media_words(const std::string &line, std::vector<std::string> *words, std::string *problem);

// Whether the statement's first word belongs to the score language.
bool kit_is_score_statement(const std::string &word);
// One statement, already split into words (kit_split_media_words). Problems leave
// the score as it was.
bool kit_parse_score_statement(const std::vector<std::string> &words, kit_score *score, std::string *problem);
// A whole score source; problems cite "line <n>: ".
bool kit_parse_score_text(const std::string &text, kit_score *score, std::string *problem);

// The longest voice, releases not counted.
double kit_score_seconds(const kit_score &score);
// Renders the score as mono floats at the rate: exactly frames long, cut or
// padded with silence; kept within -1..1.
std::vector<float> kit_render_score(const kit_score &score, i32 rate, i64 frames);
