#include "interface/options_screen.h"

// Least behaviour until the module is built.
void run_options_screen() {}
