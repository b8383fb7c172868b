/*
 * Turns score text into a list of voices with notes, and that list into samples. A line is split
 * into words, and each statement then changes the score: voice adds an entry, notes appends to an
 * entry that must already exist, and tempo sets one value for the whole score, wherever it stands.
 * Times stay in beats until kit_score_seconds or kit_render_score converts them with the final
 * tempo. Callers that mix in statements of their own can use the splitter and the statement parser
 * directly instead of kit_parse_score_text.
 */
#include "kit/media_score.h"


#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <sstream>

// The whole word must be a finite number within low and high, both included. The value is written
// only on success, so a default in it survives a refused word.
static bool number_in(const std::string &word, double low, double high, double *value)
{
    if (word.empty()) return false;
    char *end = nullptr;
    double parsed = std::strtod(word.c_str(), &end);
    if (*end || !std::isfinite(parsed) || parsed < low || parsed > high) return false;
    *value = parsed;
    return true;
}

// The length is read first, so it applies to rests as well. Without a colon the note keeps the
// beats it came with.
static bool parse_note(const std::string &word, kit_score_note *note, std::string *problem)
{
    std::string pitch = word, length;
    std::size_t colon = word.find(':');
    if (colon != std::string::npos) {
        pitch = word.substr(0, colon);
        length = word.substr(colon + 1);
        if (!number_in(length, 1.0 / 64, 64, &note->beats)) {
            *problem = "the note '" + word + "' needs a length of 1/64 to 64 beats";
            return false;
        }
    }
    if (pitch == "r") {
        note->pitch = -1;
        return true;
    }
    static const char letters[] = "CDEFGAB";
    static const i32 semitones[] = {0, 2, 4, 5, 7, 9, 11};
    std::size_t at = 0;
    const char *letter = pitch.empty() ? nullptr : std::strchr(letters, pitch[0]);
    // strchr also finds the terminating zero, so a match on it is ruled out as well as no match.
    if (!letter || !*letter) {
        *problem = "'" + word + "' is not a note (C4, F#3:0.5, r:2)";
        return false;
    }
    i32 semitone = semitones[letter - letters];
    at = 1;
    if (at < pitch.size() && pitch[at] == '#') semitone++, at++;
    else if (at < pitch.size() && pitch[at] == 'b') semitone--, at++;
    std::string octave_text = pitch.substr(at);
    char *end = nullptr;
    long octave = octave_text.empty() ? 0 : std::strtol(octave_text.c_str(), &end, 10);
    if (octave_text.empty() || *end) {
        *problem = "'" + word + "' is not a note (C4, F#3:0.5, r:2)";
        return false;
    }
    // Each octave has 12 semitones and C0 is 12. F#3 gives (3 + 1) * 12 + 5 + 1 = 54.
    long number = (octave + 1) * 12 + semitone;
    // The number is checked besides the octave because a sharp or flat can step over the edge: Cb0
    // gives 11 and B#8 gives 120.
    if (octave < 0 || octave > 8 || number < 12 || number > 119) {
        *problem = "the note '" + word + "' is out of range (C0 to B8)";
        return false;
    }
    note->pitch = i32(number);
    return true;
}

bool kit_split_media_words(const std::string &line, std::vector<std::string> *words, std::string *problem)
{
    words->clear();
    std::size_t at = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (at < line.size()) {
        char c = line[at];
        if (blank(c)) {
            at++;
            continue;
        }
        // Reached only at the start of a word, so the sharp in "F#3" stays part of its word.
        if (c == '#') break;
        if (c == '"') {
            // Quoted text must close on the same line, and there is no escape for a quote inside
            // it.
            std::size_t end = line.find('"', at + 1);
            if (end == std::string::npos) {
                *problem = "unclosed text";
                return false;
            }
            words->push_back(line.substr(at, end - at + 1));
            at = end + 1;
            continue;
        }
        std::size_t end = at;
        while (end < line.size() && !blank(line[end])) end++;
        words->push_back(line.substr(at, end - at));
        at = end;
    }
    return true;
}

bool kit_is_score_statement(const std::string &word)
{
    return word == "tempo" || word == "voice" || word == "notes";
}

bool kit_parse_score_statement(const std::vector<std::string> &words, kit_score *score, std::string *problem)
{
    const std::string &what = words.at(0);
    if (what == "tempo") {
        if (words.size() != 2 || !number_in(words[1], 20, 400, &score->tempo)) {
            *problem = "tempo takes 20 to 400 beats a minute";
            return false;
        }
        return true;
    }
    if (what == "voice") {
        if (words.size() < 3) {
            *problem = "expected: voice <name> sine|square|triangle|noise ...";
            return false;
        }
        // Built aside and added only once every field has parsed, so a refused statement leaves no
        // half-made voice.
        kit_score_voice voice;
        voice.name = words[1];
        for (const kit_score_voice &other : score->voices) {
            if (other.name == voice.name) {
                *problem = "the voice '" + voice.name + "' is already named";
                return false;
            }
        }
        static const char *waves[] = {"sine", "square", "triangle", "noise"};
        bool known = false;
        for (i32 at = 0; at < 4; at++) {
            if (words[2] == waves[at]) {
                // The index becomes the enum value, so the names must stay in the order of
                // kit_wave.
                voice.wave = kit_wave(at);
                known = true;
            }
        }
        if (!known) {
            *problem = "'" + words[2] + "' is not a wave (sine, square, triangle or noise)";
            return false;
        }
        for (std::size_t at = 3; at < words.size(); at += 2) {
            const std::string &key = words[at];
            double *field = key == "volume"    ? &voice.volume
                            : key == "attack"  ? &voice.attack
                            : key == "decay"   ? &voice.decay
                            : key == "sustain" ? &voice.sustain
                            : key == "release" ? &voice.release
                                               : nullptr;
            if (!field) {
                *problem = "unknown voice field '" + key + "'";
                return false;
            }
            double high = key == "volume" || key == "sustain" ? 1.0 : 10.0;
            // A key without a value at the end of the line fails here too.
            if (at + 1 >= words.size() || !number_in(words[at + 1], 0, high, field)) {
                *problem = key + " takes 0 to " + (high == 1.0 ? "1" : "10 seconds");
                return false;
            }
        }
        score->voices.push_back(voice);
        return true;
    }
    if (what == "notes") {
        if (words.size() < 2) {
            *problem = "expected: notes <voice> [times <n>] <note> ...";
            return false;
        }
        // Points into score->voices, which is safe to hold because nothing below adds a voice.
        kit_score_voice *voice = nullptr;
        for (kit_score_voice &candidate : score->voices)
            if (candidate.name == words[1]) voice = &candidate;
        if (!voice) {
            *problem = "unknown voice '" + words[1] + "'";
            return false;
        }
        std::size_t at = 2;
        double times = 1;
        if (at < words.size() && words[at] == "times") {
            // The count is parsed as a double, so the floor test is what refuses 2.5.
            if (at + 1 >= words.size() || !number_in(words[at + 1], 1, 256, &times) || times != std::floor(times)) {
                *problem = "times takes a count of 1 to 256";
                return false;
            }
            at += 2;
        }
        // Notes gather here first, so a bad note late in the line appends none of them. With
        // "times 2", "C4 r:2" becomes C4 r:2 C4 r:2.
        std::vector<kit_score_note> line;
        for (; at < words.size(); at++) {
            kit_score_note note;
            if (!parse_note(words[at], &note, problem)) return false;
            line.push_back(note);
        }
        for (i32 repeat = 0; repeat < i32(times); repeat++) voice->notes.insert(voice->notes.end(), line.begin(), line.end());
        return true;
    }
    *problem = "'" + what + "' is not a score statement";
    return false;
}

// Statements before a faulty line remain in the score.
bool kit_parse_score_text(const std::string &text, kit_score *score, std::string *problem)
{
    std::istringstream lines(text);
    std::string line;
    for (i32 number = 1; std::getline(lines, line); number++) {
        std::vector<std::string> words;
        std::string why;
        bool ok = kit_split_media_words(line, &words, &why);
        if (ok && words.empty()) continue;
        ok = ok && kit_parse_score_statement(words, score, &why);
        if (!ok) {
            *problem = "line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    return true;
}

// Voices play side by side, so the longest decides: 8 beats at tempo 120 last 4 seconds.
double kit_score_seconds(const kit_score &score)
{
    double longest = 0;
    for (const kit_score_voice &voice : score.voices) {
        double beats = 0;
        for (const kit_score_note &note : voice.notes) beats += note.beats;
        longest = std::max(longest, beats);
    }
    return longest * 60.0 / score.tempo;
}

// The envelope's level at t seconds into a note held for `held` seconds.
static double envelope(const kit_score_voice &voice, double t, double held)
{
    // The level while the note is held: up to 1 over the attack, down to sustain over the decay,
    // then level. With the defaults, 0.035 s is halfway through the decay and gives 0.9. A zero
    // attack or decay fails its test, so it never divides.
    auto holding = [&](double at) {
        if (at < voice.attack) return at / voice.attack;
        at -= voice.attack;
        if (at < voice.decay) return 1.0 - (1.0 - voice.sustain) * at / voice.decay;
        return voice.sustain;
    };
    if (t < held) return holding(t);
    if (voice.release <= 0) return 0.0;
    double after = t - held;
    // The release fades from the level reached when the note ended, so a note shorter than its
    // attack doesn't jump.
    return after >= voice.release ? 0.0 : holding(held) * (1.0 - after / voice.release);
}

// Every voice is added into the same buffer, and clipping waits until all are in. Negative frames
// give an empty result.
std::vector<float> kit_render_score(const kit_score &score, i32 rate, i64 frames)
{
    std::vector<float> out(std::size_t(std::max<i64>(frames, 0)), 0.0f);
    const double beat = 60.0 / score.tempo;
    // The fixed seed makes a score render the same each time. Noise voices share the state, so
    // reordering them changes their samples.
    u32 noise_state = 0x2545F491u;
    for (const kit_score_voice &voice : score.voices) {
        double start = 0;
        for (const kit_score_note &note : voice.notes) {
            double held = note.beats * beat;
            if (note.pitch >= 0) {
                // Equal temperament around note 69 at 440 Hz; C4 is 60 and gives about 261.6 Hz.
                double frequency = 440.0 * std::pow(2.0, (note.pitch - 69) / 12.0);
                // Noise takes the pitch as loudness: higher notes hiss louder.
                double loudness = voice.wave == kit_wave_noise ? 0.3 + 0.7 * (note.pitch - 12) / 107.0 : 1.0;
                i64 first = i64(std::llround(start * rate));
                // The release runs past the held time, so a note's tail overlaps the next note and
                // the two add up. Both ends are rounded from seconds, which keeps rounding errors
                // from piling up over the notes.
                i64 last = i64(std::llround((start + held + voice.release) * rate));
                for (i64 at = std::max<i64>(first, 0); at < last && at < frames; at++) {
                    double t = double(at - first) / rate;
                    // The position within the cycle, 0 up to 1, counted from the note's own start,
                    // so each note begins at phase 0.
                    double phase = std::fmod(t * frequency, 1.0);
                    double value = 0;
                    switch (voice.wave) {
                    case kit_wave_sine: value = std::sin(2 * M_PI * phase); break;
                    case kit_wave_square: value = phase < 0.5 ? 0.6 : -0.6; break;
                    case kit_wave_triangle: value = phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase; break;
                    case kit_wave_noise:
                        noise_state = noise_state * 1664525u + 1013904223u;
                        // The top 24 bits of the state are scaled to -1 up to 1.
                        value = (double(noise_state >> 8) / double(1u << 24) * 2 - 1) * loudness;
                        break;
                    }
                    out[std::size_t(at)] += float(value * voice.volume * envelope(voice, t, held));
                }
            }
            // Rests move the start too, and the release doesn't count, so voices stay in step.
            start += held;
        }
    }
    for (float &sample : out) sample = std::max(-1.0f, std::min(1.0f, sample));
    return out;
}
