// Arbitrary text as the command line: parsing never writes past its fields,
// and every text it keeps is terminated within them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    clear_command_line_options();
    parse_command_line(text.c_str());
    const command_line_options *options = get_command_line_options();
    for (const char *field : {options->join_address, options->name, options->pass, options->email, options->password}) {
        if (!std::memchr(field, 0, COMMAND_LINE_TEXT_SIZE)) std::abort();
    }
    if (!(options->flags & COMMAND_LINE_PARSED)) std::abort();
    if (options->network_mode > network_mode_host_or_join) std::abort();
    return 0;
}
