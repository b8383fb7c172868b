#include "map_actions/attack_ai.h"

// Least behaviour until the attack AI is built: no requests, no demo script.
void initialize_attack_ai() {}
void initialize_attack_ai_for_new_map() {}
void reset_attack_ai_requests() {}
void update_attack_ai() {}
void attack_ai_demo_step(i16) {}
i32 get_attack_ai_demo_script_count() { return 0; }
attack_ai_zone attack_ai_zone_from_action(i16) { return attack_ai_zone{ATTACK_ZONE_WHOLE_MAP, {0, 0}, 0}; }
void add_attack_ai_request(const i16*, i16, const attack_ai_zone&) {}
