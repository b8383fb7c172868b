#include "map_actions/sniffing.h"

// Nothing to do until the module is built.
i32 sniff_incoming_commands(void *)
{
    return 1;
}

// Least behaviour until the module is built.
void initialize_sniffing_for_new_map() {}
void dispose_sniffing() {}
void sniff_player_input(action_queue_record *) {}
