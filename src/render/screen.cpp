#include "render/screen.h"

// Least behaviour until the module is built.
void initialize_screen() {}
void apply_screen_preferences() {}
void set_screen_mode(i16, i16) {}
void get_display_settings(display_settings *settings) { *settings = display_settings{}; }
void load_screen_preferences(screen_preference_data *) {}
void save_screen_preferences(const screen_preference_data *) {}
void get_game_view_rectangle(screen_rectangle *) {}
i16 get_screen_width() { return 640; }
i16 get_screen_height() { return 480; }
i16 get_screen_depth() { return 32; }
void clear_screen() {}
void swap_screen_buffers() {}
void set_screen_alternate_drawing(bool) {}
