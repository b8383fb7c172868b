/*
 * Turns the bytes of a netpbm picture, plain or raw, grey or three-component, into 8-bit samples
 * with a full scale of 255. One cursor runs through the bytes: it reads the three header numbers,
 * then either each plain sample as text or the single separator before the raw block. The caller's
 * picture is written only after every check has passed, so a failure sets the problem text and
 * leaves the picture as it was.
 */
#include "kit/netpbm.h"

#include <cstddef>
#include <utility>

namespace {

struct netpbm_reader {
    const std::vector<u8> &bytes;
    std::size_t at = 0;

    bool space(u8 c) const { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

    void skip_space_and_comments()
    {
        // A comment ends before its newline, which the next pass skips as white space.
        while (at < bytes.size()) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') at++;
            } else if (space(bytes[at])) {
                at++;
            } else {
                break;
            }
        }
    }

    // A decimal number of at most 65535 after white space.
    bool number(i32 *value)
    {
        skip_space_and_comments();
        i32 result = 0;
        std::size_t start = at;
        // Six digits at most keep the result within 999999, so it cannot overflow; a seventh digit
        // is refused below, even after leading zeros, as in 0000255.
        while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && at - start < 6)
            result = result * 10 + (bytes[at++] - '0');
        if (at == start || result > 65535 || (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9'))
            return false;
        *value = result;
        return true;
    }
};

}  // namespace

bool kit_read_netpbm(const std::vector<u8> &bytes, kit_picture *picture, std::string *problem)
{
    const u8 format = bytes.size() >= 2 && bytes[0] == 'P' ? bytes[1] : 0;
    if (format != '2' && format != '3' && format != '5' && format != '6') {
        *problem = "not a P2, P3, P5 or P6 netpbm picture";
        return false;
    }
    const bool plain = format == '2' || format == '3';
    const i32 components = format == '2' || format == '5' ? 1 : 3;
    netpbm_reader reader{bytes, 2};
    i32 width = 0, height = 0, maximum = 0;
    if (!reader.number(&width) || !reader.number(&height) || !reader.number(&maximum)) {
        *problem = "netpbm header needs a width, a height and a maximum sample";
        return false;
    }
    if (width < 1 || height < 1 || maximum < 1 || maximum > 255) {
        *problem = "netpbm picture of " + std::to_string(width) + "x" + std::to_string(height) + " with maximum " +
                   std::to_string(maximum) + ": sizes must be at least 1 and the maximum 1..255";
        return false;
    }
    // Widened before multiplying, since 65535 x 65535 would not fit an i32.
    const std::size_t count = std::size_t(width) * std::size_t(height) * std::size_t(components);
    std::vector<u8> samples(count);
    if (plain) {
        for (std::size_t i = 0; i < count; i++) {
            i32 value = 0;
            if (!reader.number(&value) || value > maximum) {
                *problem = "netpbm sample " + std::to_string(i) + " is missing or above the maximum";
                return false;
            }
            samples[i] = u8(value);
        }
    } else {
        // One white-space byte ends the header of a raw picture.
        if (reader.at >= bytes.size() || !reader.space(bytes[reader.at]) || bytes.size() - reader.at - 1 < count) {
            *problem = "netpbm picture holds fewer than its " + std::to_string(count) + " samples";
            return false;
        }
        // Exactly one byte is skipped, because a first sample of 10 or 32 would look like white
        // space. Bytes after the last sample are ignored.
        const auto first = bytes.begin() + std::ptrdiff_t(reader.at + 1);
        samples.assign(first, first + std::ptrdiff_t(count));
        for (u8 &sample : samples) {
            if (sample > maximum) {
                *problem = "netpbm sample above the maximum";
                return false;
            }
        }
    }
    if (maximum != 255) {
        // Adding half the maximum rounds to nearest: with maximum 2, sample 1 gives (255 + 1) / 2
        // = 128, and sample 2 gives 511 / 2 = 255.
        for (u8 &sample : samples) sample = u8((sample * 255 + maximum / 2) / maximum);
    }
    picture->width = width;
    picture->height = height;
    picture->components = components;
    picture->pixels = std::move(samples);
    return true;
}
