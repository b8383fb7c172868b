#include "sound/movies.h"

#include "game/main.h"
#include "game/shell.h"
#include "dialogs/bitmap_text.h"
#include "dialogs/bitmaps.h"
#include "dialogs/rectangles.h"
#include "platform/text_encoding.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "interface/interface_definition.h"
#include "platform/events.h"
#include "platform/opengl_calls.h"
#include "platform/text_conversion.h"
#include "render/main_window.h"
#include "render/opengl_state.h"
#include "render/opengl_textures.h"
#include "render/screen.h"
#include "sound/movie_decoder.h"
#include "sound/sound_driver.h"
#include "sound/sound_manager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

static const char SOURCE[] = "movies";

namespace {

constexpr i32 TILE_SIZES[] = {256, 128, 64, 32, 16};
// Sound is decoded at most this far ahead of the movie's clock.
constexpr double SOUND_LEAD_SECONDS = 0.5;
// Packets read in one update: enough to catch up, never a stall.
constexpr i32 PACKETS_PER_UPDATE = 64;
constexpr i32 STOP_PASSES = 120;
constexpr i32 STOP_PASS_MS = 10;
constexpr float FADE_STEP = 0.01f;

struct movie_tile {
    opengl_texture *texture;
    movie_tile_rect rect;
    u32 generation;  // of the frame last uploaded
};

struct player_state {
    movie_decoder *movie = nullptr;
    file_specification spec = {};
    u32 fading = 0;
    float current_volume = 1.0f;  // the fade alone
    u32 skippable = 0;
    u32 has_video = 0;
    u32 skip_requested = 0;
    u32 loop = 0;
    bool sound_only = false;

    // The movie box and the frame the tiles copy: rounded size, 4-byte pixels
    // (a pad byte, then red, green, blue), black outside the box.
    i32 box_width = 0, box_height = 0;
    movie_frame_plan plan;
    std::vector<u8> frame;
    std::vector<movie_tile> tiles;
    u32 frame_generation = 0;
    std::vector<u8> rgb;  // one tile's upload

    float sound_scale = 1.0f;
    float movie_level = 1.0f;

    // The clock and how far the file has been read.
    u32 start_ms = 0;
    bool stream_open = false;
    i64 sound_written = 0;  // frames handed to the stream since the start
    bool read_ended = false;
    bool failed = false;
    bool picture_shown = false;

    // Text of the chosen track.
    std::vector<movie_text_cue> cues;
    bool cue_showing = false;
    movie_text_cue shown_cue = {};
};

player_state player;
std::atomic<u32> frames_drawn {0};
double last_picture_time = -1.0;  // the movie time of the last picture taken

double movie_clock()
{
    return double(u32(machine_tick_count() - player.start_ms)) / 1000.0;
}

void apply_movie_gain()
{
    if (!player.movie) return;
    const float gain = player.current_volume * player.movie_level * player.sound_scale * 256.0f;
    set_movie_stream_gain(i32(std::clamp(gain, 0.0f, 256.0f)));
}

// ------------------------------------------------------------------ paths

// A '\'-separated path under a root, with an optional first folder.
bool build_movie_spec(file_specification *spec, i16 root, const char *folder, const char *path)
{
    initialize_file_specification(spec, root);
    if (folder && !add_folder_to_specification(spec, folder)) return false;
    char part[FILE_PATH_SIZE];
    const char *p = path;
    for (;;) {
        while (*p == '\\' || *p == '/') p++;
        if (!*p) return false;
        const char *end = p;
        while (*end && *end != '\\' && *end != '/') end++;
        const std::size_t length = std::size_t(end - p);
        if (length >= sizeof(part)) return false;
        std::memcpy(part, p, length);
        part[length] = 0;
        if (!*end) return set_file_name(spec, part);
        if (!add_folder_to_specification(spec, part)) return false;
        p = end;
    }
}

bool try_movie_path(file_specification *spec, i16 root, const char *folder, const char *path)
{
    if (!build_movie_spec(spec, root, folder, path)) return false;
    char full[1024];
    if (!get_file_specification_name(spec, file_name_full_path, full, i32(sizeof(full)))) return false;
    log_message(SOURCE, __LINE__, "qt: trying '%s'", full);
    return file_exists(spec);
}

// ------------------------------------------------------------------ frame

void delete_tiles()
{
    for (movie_tile &tile : player.tiles)
        if (tile.texture) opengl_delete_texture(tile.texture);
    player.tiles.clear();
}

void refresh_movie_tile(opengl_texture *texture)
{
    const movie_tile *tile = static_cast<const movie_tile *>(texture->source);
    if (tile && tile->generation != player.frame_generation) upload_movie_tile(texture);
}

void set_up_frame(i32 width, i32 height)
{
    player.box_width = width;
    player.box_height = height;
    player.plan = plan_movie_frame(width, height, get_screen_width(), get_screen_height());
    player.frame.assign(std::size_t(player.plan.rounded_width) * std::size_t(player.plan.rounded_height) * 4, 0);
    player.frame_generation = 1;
    delete_tiles();
    // The textures keep pointers into this vector: it is sized once.
    player.tiles.resize(player.plan.tiles.size());
    for (std::size_t i = 0; i < player.tiles.size(); i++) {
        movie_tile &tile = player.tiles[i];
        tile.rect = player.plan.tiles[i];
        tile.generation = 0;
        tile.texture = opengl_context_exists()
                           ? opengl_new_texture(tile.rect.width, tile.rect.height, &tile, upload_movie_tile, refresh_movie_tile)
                           : nullptr;
    }
}

// Unpacks what a 32-bit bitmap holds into red, green and blue, whatever
// order the bitmap layer packs them in.
struct packed_layout {
    u32 red_shift, green_shift, blue_shift;
};

u32 lowest_set_byte(u32 value)
{
    for (u32 shift = 0; shift < 32; shift += 8)
        if ((value >> shift) & 0xFF) return shift;
    return 0;
}

packed_layout find_packed_layout()
{
    rgb_color red = {65535, 0, 0, 0}, green = {0, 65535, 0, 0}, blue = {0, 0, 65535, 0};
    return {lowest_set_byte(pack_bitmap_color(PIXEL_FORMAT_8888, &red)),
            lowest_set_byte(pack_bitmap_color(PIXEL_FORMAT_8888, &green)),
            lowest_set_byte(pack_bitmap_color(PIXEL_FORMAT_8888, &blue))};
}

i16 subtitle_font()
{
    i16 font = get_interface_font(5);
    return font >= 0 ? font : get_interface_font(2);
}

// Draws the cue white over a black shadow, centred in the lower sixth of the
// movie box, into the frame.
void draw_cue_into_frame(const movie_text_cue &cue)
{
    const i16 font = subtitle_font();
    if (font < 0) return;
    char text[MOVIE_TEXT_SIZE];
    if (convert_text_from_utf8(get_text_encoding_name(get_text_encoding()), cue.text, text, i32(sizeof(text))) <= 0)
        return;
    const i32 band_top = player.box_height - player.box_height / 6;
    const i32 band_width = player.box_width, band_height = player.box_height - band_top;
    if (band_width <= 0 || band_height <= 0) return;
    bitmap *band = new_bitmap(i16(band_width), i16(band_height), i16(band_width * 4), PIXEL_FORMAT_8888, 0);
    if (!band) return;
    // A colour no text is drawn in marks what stays the picture.
    rgb_color key = {0x0100, 0x0200, 0x0300, 0};
    const u32 packed_key = pack_bitmap_color(PIXEL_FORMAT_8888, &key);
    rectangle all = {0, 0, i16(band_height), i16(band_width)};
    fill_bitmap_rectangle(band, &key, &all, nullptr, 0, nullptr);
    i16 text_height = 0;
    get_wrapped_text_height(text, font, -1, i16(band_width), &text_height);
    rectangle area = all;
    area.top = i16(std::max(0, (band_height - text_height) / 2));
    rgb_color white = {65535, 65535, 65535, 0};
    draw_text(band, nullptr, &area, &all, font, -1, &white, text, TEXT_CENTERED | TEXT_WRAP | TEXT_SHADOW, 0);
    const packed_layout layout = find_packed_layout();
    const i32 stride = player.plan.rounded_width * 4;
    for (i32 y = 0; y < band_height; y++) {
        const u8 *row = get_bitmap_row_address(band, 0, y);
        if (!row) continue;
        u8 *out = player.frame.data() + std::size_t(band_top + y) * std::size_t(stride);
        for (i32 x = 0; x < band_width; x++) {
            u32 value;
            std::memcpy(&value, row + 4 * x, 4);
            if (value == packed_key) continue;
            out[4 * x] = 0;
            out[4 * x + 1] = u8(value >> layout.red_shift);
            out[4 * x + 2] = u8(value >> layout.green_shift);
            out[4 * x + 3] = u8(value >> layout.blue_shift);
        }
    }
    dispose_pointer(band);
}

// The picture into the frame the tiles copy, then the text over it.
void compose_frame()
{
    const u8 *pixels = get_movie_frame_pixels(player.movie);
    if (!pixels || player.frame.empty()) return;
    const std::size_t row = std::size_t(player.box_width) * 4;
    const std::size_t stride = std::size_t(player.plan.rounded_width) * 4;
    for (i32 y = 0; y < player.box_height; y++)
        std::memcpy(player.frame.data() + std::size_t(y) * stride, pixels + std::size_t(y) * row, row);
    if (player.cue_showing) draw_cue_into_frame(player.shown_cue);
    player.frame_generation++;
}

// ------------------------------------------------------------------ language

i32 locl_language_code()
{
    // Without the list the movie shows no text, and nothing is reported.
    if (find_tag('stli', 'locl') == NONE) return 0;
    const i16 list = get_string_list('locl');
    const char *word = list >= 0 ? get_string_from_list(list, 0) : nullptr;
    return movie_language_code(word);
}

void choose_text_track()
{
    const i32 code = locl_language_code();
    i32 chosen = -1;
    if (code != 0) {
        const movie_decoder_info info = get_movie_decoder_info(player.movie);
        for (i32 i = 0; i < info.text_track_count && chosen < 0; i++)
            if (movie_language_matches(code, get_movie_text_language(player.movie, i))) chosen = i;
    }
    select_movie_text_track(player.movie, chosen);
}

// ------------------------------------------------------------------ playing

void close_movie()
{
    if (player.movie) {
        close_movie_decoder(player.movie);
        player.movie = nullptr;
    }
    if (player.stream_open) close_movie_stream();
    player.stream_open = false;
    delete_tiles();
    player.frame.clear();
    player.frame.shrink_to_fit();
    player.cues.clear();
    player.cue_showing = false;
    player.has_video = 0;
    player.fading = 0;
    player.skip_requested = 0;
    player.skippable = 0;
    player.movie_level = 1.0f;
}

// Hands decoded sound to the stream up to the lead the clock allows; without
// a stream the sound is dropped and the pictures keep the clock.
void feed_sound(double now)
{
    static i16 buffer[4096 * 2];
    if (!player.stream_open) {
        while (take_movie_sound(player.movie, buffer, 4096) > 0) {}
        return;
    }
    i64 wanted = i64((now + SOUND_LEAD_SECONDS) * MOVIE_SOUND_RATE) - player.sound_written;
    while (wanted > 0) {
        const i32 room = movie_stream_room();
        const i32 n = i32(std::min<i64>({wanted, i64(room), i64(4096)}));
        if (n <= 0) break;
        const i32 taken = take_movie_sound(player.movie, buffer, n);
        if (taken <= 0) break;
        write_movie_stream(buffer, taken);
        player.sound_written += taken;
        wanted -= taken;
    }
}

bool sound_wanted(double now)
{
    if (!player.stream_open) return false;
    const i64 wanted = i64((now + SOUND_LEAD_SECONDS) * MOVIE_SOUND_RATE) - player.sound_written;
    return wanted > 0 && movie_stream_room() > 0 && movie_sound_frames_queued(player.movie) < wanted;
}

// Read until a picture later than now waits: the one due is then known.
bool picture_wanted(double now)
{
    if (!player.has_video) return false;
    if (movie_frames_queued(player.movie) == 0) return true;
    return get_movie_picture_time(player.movie) <= now;
}

void take_cues(double now)
{
    movie_text_cue cue;
    while (take_movie_text_cue(player.movie, &cue)) player.cues.push_back(cue);
    // Old cues go; the last one started shows until its end.
    const movie_text_cue *showing = nullptr;
    std::size_t keep = 0;
    for (std::size_t i = 0; i < player.cues.size(); i++) {
        if (player.cues[i].start <= now) {
            keep = i;
            if (player.cues[i].end > now) showing = &player.cues[i];
        }
    }
    bool changed = (showing != nullptr) != player.cue_showing ||
                   (showing && (showing->start != player.shown_cue.start || std::strcmp(showing->text, player.shown_cue.text)));
    if (showing) player.shown_cue = *showing;
    player.cue_showing = showing != nullptr;
    if (keep > 0) player.cues.erase(player.cues.begin(), player.cues.begin() + std::ptrdiff_t(keep));
    if (changed && player.picture_shown) compose_frame();
}

void advance_movie()
{
    const double now = movie_clock();
    for (i32 i = 0; i < PACKETS_PER_UPDATE && !player.read_ended; i++) {
        feed_sound(now);
        if (!picture_wanted(now) && !sound_wanted(now)) break;
        const movie_step_result result = decode_movie_packet(player.movie);
        if (result == movie_step_end) player.read_ended = true;
        if (result == movie_step_failed) {
            player.read_ended = true;
            player.failed = true;
        }
    }
    feed_sound(now);
    if (player.has_video) {
        bool taken = false;
        double time;
        while (peek_movie_frame_time(player.movie, &time) && time <= now) {
            if (!take_movie_frame(player.movie)) continue;
            taken = true;
            last_picture_time = time;
        }
        if (taken) {
            player.picture_shown = true;
            take_cues(now);
            compose_frame();
        } else {
            take_cues(now);
        }
    }
}

bool movie_reached_end()
{
    if (!player.movie) return true;
    if (player.failed) return true;
    if (!player.read_ended || movie_frames_queued(player.movie) > 0) return false;
    if (player.stream_open && movie_sound_frames_queued(player.movie) > 0) return false;
    const double end = std::max(get_movie_decoded_time(player.movie), double(player.sound_written) / MOVIE_SOUND_RATE);
    return movie_clock() >= end;
}

void restart_movie()
{
    if (!rewind_movie_decoder(player.movie)) {
        player.failed = true;
        return;
    }
    player.start_ms = machine_tick_count();
    player.sound_written = 0;
    player.read_ended = false;
    player.cues.clear();
}

}  // namespace

// ------------------------------------------------------------------ pure parts

movie_frame_plan plan_movie_frame(i32 width, i32 height, i32 screen_width, i32 screen_height)
{
    movie_frame_plan plan = {};
    if (width <= 0 || height <= 0) return plan;
    plan.rounded_width = (width + 15) / 16 * 16;
    plan.rounded_height = (height + 15) / 16 * 16;
    for (i32 y = 0; y < plan.rounded_height;) {
        i32 row = 16;
        for (i32 size : TILE_SIZES)
            if (size <= plan.rounded_height - y) {
                row = size;
                break;
            }
        for (i32 x = 0; x < plan.rounded_width;) {
            i32 column = 16;
            for (i32 size : TILE_SIZES)
                if (size <= plan.rounded_width - x) {
                    column = size;
                    break;
                }
            plan.tiles.push_back({x, y, column, row});
            x += column;
        }
        y += row;
    }
    plan.scale = std::min(float(screen_width) / float(width), float(screen_height) / float(height));
    plan.x_offset = (float(screen_width) - float(width) * plan.scale) / 2.0f;
    plan.y_offset = (float(screen_height) - float(height) * plan.scale) / 2.0f;
    return plan;
}

void upload_movie_tile(opengl_texture *texture)
{
    movie_tile *tile = static_cast<movie_tile *>(texture->source);
    if (!tile) return;
    const movie_tile_rect &r = tile->rect;
    player.rgb.resize(std::size_t(r.width) * std::size_t(r.height) * 3);
    u8 *out = player.rgb.data();
    const i32 stride = player.plan.rounded_width * 4;
    for (i32 y = r.y; y < r.y + r.height; y++) {
        for (i32 x = r.x; x < r.x + r.width; x++) {
            const bool inside = x < player.box_width && y < player.box_height && !player.frame.empty();
            const u8 *pixel = inside ? player.frame.data() + std::size_t(y) * std::size_t(stride) + std::size_t(x) * 4 : nullptr;
            *out++ = pixel ? pixel[1] : 0;
            *out++ = pixel ? pixel[2] : 0;
            *out++ = pixel ? pixel[3] : 0;
        }
    }
    opengl_upload_texture(texture, player.rgb.data(), r.width, r.height, GL_RGB, 5, 0, false, false, false, true, 0);
    tile->generation = player.frame_generation;
}

i32 movie_language_code(const char *word)
{
    if (!word) return 0;
    if (!std::strcmp(word, "french")) return 1;
    if (!std::strcmp(word, "german")) return 2;
    if (!std::strcmp(word, "italian")) return 3;
    if (!std::strcmp(word, "spanish")) return 6;
    return 0;
}

bool movie_language_matches(i32 code, const char *language)
{
    if (!language) return false;
    switch (code) {
    case 1: return !std::strcmp(language, "fra") || !std::strcmp(language, "fre");
    case 2: return !std::strcmp(language, "deu") || !std::strcmp(language, "ger");
    case 3: return !std::strcmp(language, "ita");
    case 6: return !std::strcmp(language, "spa");
    default: return false;
    }
}

// The window's presses while a video is open may skip it.
static void take_window_press(system_press press)
{
    if (!movie_window_active()) return;
    movie_window_proc(press == system_press_key ? movie_message_key_down : movie_message_button_down);
}

// ------------------------------------------------------------------ interface

i32 play_movie(const char *path, u32 flags, bool sound_only, bool loop)
{
    stop_movie();
    player.sound_scale = float(get_master_volume()) / 256.0f;
    player.current_volume = 1.0f;
    player.fading = 0;
    player.loop = loop ? 1 : 0;
    if (!path || !*path) return 0;
    // Music nobody can hear is not worth the decoder's libraries, which stay
    // loaded once they are (a quarter more memory at the menu).
    if (sound_only && !sound_device_is_open()) return 0;

    file_specification &spec = player.spec;
    if (!try_movie_path(&spec, file_root_program, nullptr, path) &&
        !try_movie_path(&spec, file_root_install, "install", path)) {
        log_message(SOURCE, __LINE__, "qt: unable to open requested movie '%s'.", path);
        return 0;
    }
    // A file that is no movie, or whose picture is larger than any screen, plays nothing.
    player.movie = open_movie_decoder_file(&spec, sound_only);
    if (!player.movie) return 0;
    const movie_decoder_info info = get_movie_decoder_info(player.movie);
    player.sound_only = sound_only || !info.has_video;
    if (!player.sound_only) set_up_frame(info.width, info.height);
    player.has_video = player.sound_only ? 0 : 1;
    set_system_press_handler(take_window_press);
    // Music has no text to show.
    if (player.has_video) choose_text_track();

    player.stream_open = info.has_sound && open_movie_stream();
    player.sound_written = 0;
    player.read_ended = false;
    player.failed = false;
    player.picture_shown = false;
    player.cues.clear();
    player.cue_showing = false;
    if (player.has_video) {
        frames_drawn.store(0);
        last_picture_time = -1.0;
    }
    apply_movie_gain();
    player.start_ms = machine_tick_count();
    player.skip_requested = 0;
    player.skippable = (flags & MOVIE_SKIPPABLE) ? 1 : 0;
    advance_movie();
    if (flags & MOVIE_BACKGROUND) return 1;

    while (player.movie && !is_movie_done() && !(player.skip_requested && player.skippable) && !shell_quit_requested())
        shell_iterate();
    close_movie();
    return 1;
}

i32 update_movie()
{
    if (!player.movie) return 1;
    if (player.fading) {
        player.current_volume -= FADE_STEP;
        if (player.current_volume < 0.0f) {
            set_movie_stream_gain(0);
            return 1;
        }
        apply_movie_gain();
    }
    advance_movie();
    if (player.loop && !player.failed && movie_reached_end()) restart_movie();
    return player.skip_requested && player.skippable ? 1 : 0;
}

void stop_movie()
{
    if (!player.movie) return;
    if (!player.fading) fade_out_movie();
    for (i32 pass = 0; pass < STOP_PASSES; pass++) {
        if (update_movie()) break;
        process_system_events();
        std::this_thread::sleep_for(std::chrono::milliseconds(STOP_PASS_MS));
    }
    close_movie();
}

void fade_out_movie()
{
    if (!player.movie) return;
    player.fading = 1;
    player.skippable = 0;
}

i32 is_movie_done()
{
    if (!player.movie) return 1;
    // Music that loops starts again rather than ending.
    if (player.loop && !player.failed) return 0;
    return movie_reached_end() ? 1 : 0;
}

void set_movie_volume(i32 level)
{
    player.sound_scale = float(std::clamp(level, 0, 256)) / 256.0f;
    apply_movie_gain();
}

void set_movie_level(float level)
{
    player.movie_level = level >= 0.0f ? std::min(level, 1.0f) : 0.0f;
    apply_movie_gain();
}

i32 draw_movie_frame()
{
    if (player.tiles.empty() || !opengl_context_exists()) return 0;
    const i32 width = get_screen_width(), height = get_screen_height();
    gl.clear_color(0, 0, 0, 1);
    gl.clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    opengl_begin_screen_space(width, height);
    opengl_set_depth(0, GL_ALWAYS);
    opengl_set_alpha_test(-1, 0);
    opengl_set_cull(-1);
    opengl_set_blend(-1, -1);
    opengl_clear_vertex_array();
    opengl_clear_color_array();
    opengl_clear_normal_array();
    opengl_clear_texcoord_array(0);
    opengl_set_texture(1, nullptr);
    opengl_clear_texcoord_array(1);
    opengl_set_texture_env(0, GL_REPLACE);
    gl.color_4f(1, 1, 1, 1);
    const movie_frame_plan &plan = player.plan;
    static const float texcoords[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    static const u16 indices[6] = {0, 1, 2, 0, 2, 3};
    for (movie_tile &tile : player.tiles) {
        if (!tile.texture) continue;
        const float left = float(tile.rect.x) * plan.scale + plan.x_offset;
        const float top = float(tile.rect.y) * plan.scale + plan.y_offset;
        const float right = float(tile.rect.x + tile.rect.width) * plan.scale + plan.x_offset;
        const float bottom = float(tile.rect.y + tile.rect.height) * plan.scale + plan.y_offset;
        const float positions[8] = {left, top, right, top, right, bottom, left, bottom};
        opengl_set_texture(0, tile.texture);
        opengl_set_vertex_array(2, GL_FLOAT, 0, positions);
        opengl_set_texcoord_array(0, 2, GL_FLOAT, 0, texcoords);
        opengl_draw_elements(GL_TRIANGLES, 0, 3, 6, GL_UNSIGNED_SHORT, indices);
        opengl_unlock_arrays();
    }
    opengl_clear_vertex_array();
    opengl_clear_texcoord_array(0);
    opengl_end_screen_space();
    frames_drawn.fetch_add(1);
    return 1;
}

bool movie_window_active() { return player.has_video != 0; }

bool movie_asks_for_frame() { return player.movie && player.has_video; }

i32 movie_window_proc(u32 message)
{
    if (!player.movie || !player.skippable) return 0;
    if (message == movie_message_key_down || message == movie_message_button_down) {
        player.skip_requested = 1;
        return 1;
    }
    return 0;
}

u32 get_movie_frames_drawn() { return frames_drawn.load(); }
double get_movie_last_picture_time() { return last_picture_time; }

float get_movie_sound_scale() { return player.sound_scale; }
