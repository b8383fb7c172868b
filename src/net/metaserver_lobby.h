// The game finder's lobby: the event handler the client connection calls
// while the player is in the game finder, and the tables it fills.
#pragma once

#include "foundation/basic_types.h"

struct network_player_data;

// Login status values kept in the status block's first word.
enum : u16 {
    METASERVER_STATUS_NONE = 0,
    METASERVER_STATUS_CONNECTING = 1,
    METASERVER_STATUS_LOGGED_IN = 2,
    METASERVER_STATUS_BAD_USER_OR_PASSWORD = 3,
    METASERVER_STATUS_WRONG_VERSION = 4,
    METASERVER_STATUS_GAMES_NOT_ALLOWED = 5,
    METASERVER_STATUS_CANCELLED = 6,
    METASERVER_STATUS_CONNECTION_FAILED = 7,
    METASERVER_STATUS_NO_ROOM = 8,
    METASERVER_STATUS_ALREADY_LOGGED_IN = 9,
    METASERVER_STATUS_CONNECTION_LOST = 11,
    METASERVER_STATUS_UPDATE_REQUIRED = 13,
    METASERVER_STATUS_ACCOUNT_LOCKED = 14,
    METASERVER_STATUS_SERVICE_SHUT_DOWN = 15,
};

// The user value handed to the client connection: read and written by the
// connecting loop and by handle_metaserver_event.
struct metaserver_status_block {
    u16 login_status;
    u32 zero;
    u32 caller_value;
    network_player_data *player;  // the user's own record
    u32 room_login_value;         // from the room-login-successful packet
    i16 minus_one;                // -1
    u16 current_room_slot;        // starts as the record's room index
};

// The event callback given to the client connection; status_block is a
// metaserver_status_block.
void handle_metaserver_event(i32 event, const u8 *data, i16 length, void *status_block);
