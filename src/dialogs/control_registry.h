// The registry of dialog control types: four-character type code to control
// procedure. Types whose controls are not built yet forward every message to
// default_control_proc (clicks and shortcuts work, nothing is drawn); the
// issue that builds a control registers its procedure first.
#pragma once

#include "platform/basic_types.h"
#include "dialogs/dialogs.h"

// 1 on success, also when the code is already registered (the first stays);
// 0 when the table cannot grow.
bool register_control_type(u32 code, control_proc procedure);
control_proc find_control_type(u32 code);
void register_standard_control_types();
// The standard types, then the game's own.
void register_custom_control_types();
// Empties the table (tests).
void clear_control_types();

constexpr i32 STANDARD_CONTROL_TYPE_COUNT = 17;
constexpr i32 CUSTOM_CONTROL_TYPE_COUNT = 25;
extern const u32 standard_control_type_codes[STANDARD_CONTROL_TYPE_COUNT];
extern const u32 custom_control_type_codes[CUSTOM_CONTROL_TYPE_COUNT];
