// The program entry and main: one copy only, the platform probe, start-up of
// every module, the shell loop and shut-down.
#pragma once

#include "platform/basic_types.h"

// The program entry; ends the process with status 0 (1 when the platform is unusable).
[[noreturn]] void WinMain(int argc, char **argv);

// The game's main: start-up, the shell loop until the quit state, shut-down.
i32 game_main();

// Returns only when the platform is usable.
void probe_directx();
void free_directx_library();

// What the probe found; the decision below is a function of these alone.
struct directx_probe_facts {
    bool library_loaded;    // SDL video started
    u16 platform;           // operating_system_version.platform
    float version;          // operating_system_version.version
    bool has_interface2;
    bool has_interface4;
};

// 0 when the platform is usable, else the string-table entry to show (22, 23 or 24).
i16 directx_probe_refusal(const directx_probe_facts &facts);

void process_system_events();
void set_arrow_cursor();

// The command line given to the entry: the arguments after the program name,
// joined by blanks; a value that holds a blank, or follows an option whose
// value is quoted text, is put in double quotes.
const char *get_command_line();
void store_command_line(int argc, const char *const *argv);
