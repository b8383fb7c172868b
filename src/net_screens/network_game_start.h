// Starting and joining network games, and the host's set-up screens: the set-up
// pane, the game type and map choosers, and the modal text question.
#pragma once

#include "platform/basic_types.h"

struct dialog;
struct network_game_record;

// Hosts (front-end flag bit 9) or joins the selected game: true when it worked.
bool start_or_join_network_game(bool local_network);

enum : i32 {
    ASK_FOR_TEXT_CONFIRMED = 1,
    ASK_FOR_TEXT_CANCELLED = 2,
    ASK_FOR_TEXT_NOT_RUN = 3,
};
// A modal question with an edit item: at most size - 1 characters go into buffer.
i32 ask_for_text(char *buffer, i32 size, bool password_style, const char *title, const char *format, ...)
    __attribute__((format(printf, 5, 6)));

// The host's set-up pane 'neop' in the lobby's content slot.
void run_host_game_dialog();
// The host's editable copy made fit for editing: the name cut to 31
// characters, a name with nothing to show renamed, no identifier, two players at least.
void prepare_host_game_copy(network_game_record *copy);

// Modal choosers on the host's editable record.
void choose_map(network_game_record *record);
void choose_game_type(network_game_record *record);
// The map's preview in a picture item; none without a usable picture.
void show_map_picture(dialog *window, i16 item, u32 map_checksum);

// The fields of the configuration text that say where a joined game is.
bool write_join_address(char *config, i32 size, const network_game_record *record);
