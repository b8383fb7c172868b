// Preference records: settings kept as local 'pref' tags in "preferences".
// Each owner declares its record; a stored record that is missing, of another
// version or size, or refused by the owner's check gives way to the defaults.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"

constexpr i32 PREFERENCES_NAME_SIZE = 32;

// Declared statically by its owner, e.g.
//   preferences_definition sound_preferences = {"sound", 8, 1, set_defaults, validate, descriptor};
struct preferences_definition {
    char name[PREFERENCES_NAME_SIZE];  // also the tag's name
    u32 size;
    i32 version;
    void (*set_defaults)(void *data);      // fills a zeroed record; may be NULL
    i32 (*validate)(void *data);           // nonzero when acceptable; may be NULL
    byte_swap_descriptor descriptor;
    u32 reserved;
    void *data = nullptr;                  // NULL until preferences_get
};

// The record (also kept in the definition), NULL when it cannot be allocated.
void *preferences_get(preferences_definition *definition);
// Stores the record in its tag; nothing when no record is loaded.
void preferences_write(preferences_definition *definition);
void preferences_release(preferences_definition *definition);
