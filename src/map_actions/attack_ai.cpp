#include "map_actions/attack_ai.h"

// Least behaviour until the attack AI is built: no requests, no demo script.
void initialize_attack_ai() {}
void initialize_attack_ai_for_new_map() {}
void reset_attack_ai_requests() {}
void update_attack_ai() {}
void attack_ai_demo_step(i16) {}
i32 get_attack_ai_demo_script_count() { return 0; }
