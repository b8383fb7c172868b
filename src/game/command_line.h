// The command line: the shell's start, the parsed options and the flag word,
// and the two game setups the shell builds itself (a local game on a mesh and
// the demo behind the main menu).
#pragma once

#include "platform/basic_types.h"

constexpr u16 COMMAND_LINE_START_ON_MESH = 0x1;
constexpr u16 COMMAND_LINE_NETWORK = 0x2;
constexpr u16 COMMAND_LINE_NO_NEW_GAME = 0x4;
constexpr u16 COMMAND_LINE_NO_NETWORK_A = 0x10;   // with 0x20, no networking
constexpr u16 COMMAND_LINE_NO_NETWORK_B = 0x20;
constexpr u16 COMMAND_LINE_PARSED = 0x40;
constexpr u16 COMMAND_LINE_DATA_PRESENT = 0x80;
constexpr u16 COMMAND_LINE_DATA_CHECK_PASSED = 0x100;
constexpr u16 COMMAND_LINE_STRING_LIST_FLAGS = 0x11C;  // the '!!!!' string list exists
constexpr u16 COMMAND_LINE_DIRECT_GAME = COMMAND_LINE_START_ON_MESH | COMMAND_LINE_NETWORK;

constexpr i32 COMMAND_LINE_TEXT_SIZE = 128;

enum network_mode : u16 {
    network_mode_none = 0,
    network_mode_ten = 1,
    network_mode_host_or_join = 2,
};

struct command_line_options {
    u16 network_mode;
    u16 ten_value;  // 0xFFFF when absent
    char join_address[COMMAND_LINE_TEXT_SIZE];
    u32 port;
    char name[COMMAND_LINE_TEXT_SIZE];
    char pass[COMMAND_LINE_TEXT_SIZE];
    char email[COMMAND_LINE_TEXT_SIZE];
    char password[COMMAND_LINE_TEXT_SIZE];
    u32 profile;
    u32 group;
    tag start_mesh;
    u16 flags;
};

// Clears the shell's globals, parses the command line and chooses the first state.
void shell_start();
// Back to the state before any parsing.
void clear_command_line_options();
void parse_command_line(const char *text);
u16 get_command_line_flags();
const command_line_options *get_command_line_options();
// Sets flag 0x80 when the tag files hold their data; true when 0x80 or 0x100 is set.
bool check_tag_files_present();
void get_entry_point_level_range(i16 *lowest, i16 *highest);

struct game_setup;

// A local game on the mesh (-1 lets the new-game screen choose); 1 when ready.
bool prepare_game_setup_for_mesh(game_setup *setup, tag mesh_tag);
// The demo on '50vo'; 1 when the demo mesh exists.
bool prepare_demo_game_setup(game_setup *setup);
