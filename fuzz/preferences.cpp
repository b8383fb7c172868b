// Arbitrary bytes and version as a 'pref' tag read through a test record with
// a validator: the result is the stored record only when every check passed,
// else the defaults.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/preferences.h"
#include "fuzz_tag_folder.h"

namespace {

struct fuzz_record {
    u32 flags;
    i16 volume;
    i16 channel_count;
    char name[24];
};
static_assert(sizeof(fuzz_record) == 32);
constexpr byte_swap_code fuzz_record_descriptor[] = {-100, 1, -4, -2, -2, 24, -101};
static_assert(byte_swap_descriptor_covers<fuzz_record>(fuzz_record_descriptor));

void set_defaults(void *data)
{
    fuzz_record *record = static_cast<fuzz_record *>(data);
    record->volume = 128;
    record->channel_count = 8;
    std::strcpy(record->name, "default");
}

i32 validate(void *data)
{
    const fuzz_record *record = static_cast<const fuzz_record *>(data);
    return record->volume >= 0 && record->volume <= 256 && record->channel_count >= 1 && record->channel_count <= 8 &&
           std::memchr(record->name, 0, sizeof(record->name)) != nullptr;
}

preferences_definition definition = {"fuzz record", sizeof(fuzz_record), 3, set_defaults, validate,
    fuzz_record_descriptor, 0};

void release_record()
{
    preferences_release(&definition);
}

void set_up()
{
    open_fuzz_tag_folder("kest-fuzz-preferences", release_record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size < 1 || size > 4096) return 0;
    const u16 version = u16(data[0] & 1 ? 3 : data[0] >> 1);
    data += 1;
    size -= 1;

    if (write_fuzz_tag('pref', "fuzz record", version, data, size) == NONE) return 0;

    const fuzz_record *record = static_cast<const fuzz_record *>(preferences_get(&definition));
    if (!record || !validate(const_cast<fuzz_record *>(record))) __builtin_trap();
    const bool stored = version == 3 && size == sizeof(fuzz_record);
    if (!stored && std::strcmp(record->name, "default") != 0) __builtin_trap();
    preferences_release(&definition);
    clear_error();
    return 0;
}
