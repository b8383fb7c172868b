#include "interface/interface_definition.h"

#include "dialogs/fonts.h"
#include "render/screen.h"

#include <array>

// Least behaviour until the module is built.
void initialize_interface() {}
void initialize_interface_for_new_map(tag) {}
void dispose_interface()
{
    reset_interface_fonts();
}
void load_interface_sounds() {}

void (*play_interface_sound_seam)(i16 index) = nullptr;

void play_interface_sound(i16 index)
{
    if (play_interface_sound_seam) play_interface_sound_seam(index);
}

namespace {

constexpr i32 INTERFACE_FONT_SLOTS = 5;
constexpr std::array<tag, INTERFACE_FONT_SLOTS> interface_font_tags_at_start = {'k3s1', 'k3s2', 'k3s3', 'k3s4', 'k3s5'};

struct {
    std::array<tag, INTERFACE_FONT_SLOTS> tags = interface_font_tags_at_start;
    std::array<i16, INTERFACE_FONT_SLOTS> fonts = {NONE, NONE, NONE, NONE, NONE};
} interface_fonts;

i32 interface_font_slot(i16 size_class)
{
    if (size_class == 2) return 0;
    i32 width = get_screen_width(), height = get_screen_height();
    auto at = [&](i32 w, i32 h) { return width == w && height == h; };
    if (size_class == 5) {
        if (at(1024, 768)) return 1;
        if (at(1280, 960)) return 2;
        if (at(1600, 1200)) return 3;
        return 0;
    }
    i32 slot = at(800, 600) ? 1 : at(1024, 768) ? 2 : at(1280, 960) ? 3 : at(1600, 1200) ? 4 : 0;
    if (size_class == 6) slot += 1;
    if (size_class == 7) slot += 2;
    return slot < INTERFACE_FONT_SLOTS - 1 ? slot : INTERFACE_FONT_SLOTS - 1;
}

}  // namespace

i16 get_interface_font(i16 size_class)
{
    i32 slot = interface_font_slot(size_class);
    // Fonts disposed since leave an index that no longer names a loaded font.
    if (interface_fonts.fonts[slot] != NONE && get_font(interface_fonts.fonts[slot])) return interface_fonts.fonts[slot];
    if (interface_fonts.tags[slot] == tag(NONE)) return NONE;
    i16 font = get_font_index(interface_fonts.tags[slot]);
    interface_fonts.fonts[slot] = font;
    if (font == NONE) interface_fonts.tags[slot] = tag(NONE);
    return font;
}

void reset_interface_fonts()
{
    interface_fonts.tags = interface_font_tags_at_start;
    interface_fonts.fonts.fill(NONE);
}

void draw_world_markers() {}
void draw_selection_rectangle() {}
