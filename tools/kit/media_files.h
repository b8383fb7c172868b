// Movies and music the kit writes as whole files (not tags), encoded with the
// FFmpeg libraries. Only the kit's own program and the tests that build such
// fixtures link this part (library kest_kit_media).
//
// A movie source, one statement a line ('#' starts a comment):
//   size <width> <height>        even, 2 to 2048 each
//   rate <frames a second>       1 to 60
//   length <seconds>             more than 0, at most 600
//   quality <2..31>              the picture's quantiser, 3 when not given
//   scene <from s> <to s>        the drawing statements below belong to it;
//                                frames outside every scene are black
//     fill <r> <g> <b>
//     gradient vertical|horizontal <r> <g> <b> <r> <g> <b>   top or left first
//     picture "<file.ppm>" [at <x> <y>]        netpbm, its top left corner at
//                                              x y, centred when not given
//     shape rect|circle <w> <h> colour <r> <g> <b> from <x> <y> [to <x> <y>]
//                                  the centre moves from one to the other over
//                                  the scene
//     title "<text>" [pixels <n>] [colour <r> <g> <b>] [at <x> <y>]
//                                  centred on x y (the frame's centre when not
//                                  given), DejaVu Sans
//   text <language>              a text track, ISO 639-2 (eng, fra, deu ...);
//   cue <from s> <to s> "<text>"   its cues, in order, not overlapping
//   and score statements (kit/media_score.h) for its sound, when it has any.
// Later statements draw over earlier ones. The file is a QuickTime movie:
// MPEG-4 Part 2 pictures, AAC sound (22050 Hz stereo) and timed text tracks
// carrying their language.
//
// A music source: score statements, and
//   length <seconds>             cut or padded to it (the score's length when
//                                not given)
//   bitrate <kbit/s>             32 to 160, 48 when not given
// written as MP3 (22050 Hz stereo) through LAME.
#pragma once

#include "kit/content_kit.h"

#include <string>

// Problems cite "line <n>: " of the source; folder is where pictures are read.
bool kit_write_movie_text(const std::string &text, const std::string &folder, const std::string &path,
    std::string *problem);
bool kit_write_music_text(const std::string &text, const std::string &folder, const std::string &path,
    std::string *problem);

// Writes the manifest's `output file` statements under the output folder
// (kit_build writes its tag outputs). Errors cite "manifest:line: ".
bool kit_write_file_outputs(const kit_manifest &manifest, const std::string &output_folder, std::string *error);
