#include "core/lifecycle.h"

#include "foundation/errors.h"

void initialize_kest()
{
    initialize_error_log("Kest III");
    handle_error();
    dispose_kest();
}

bool initialize_kest_for_new_map(const game_setup *)
{
    return handle_error() == 0;
}

i32 dispose_kest()
{
    set_error_map_flag(0);
    return handle_error();
}
