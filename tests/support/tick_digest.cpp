/*
 * Reduces the running game to a row of u32 values: single settings are copied as they stand, and
 * each table is folded into one hash. Players, teams and statistics are walked by count, while
 * monsters, objects and the like share one walk over the live slots of a data array. Every hash
 * starts at 0 and depends on order, so the same records in another order give another digest.
 * Adding or dropping a hashed field changes the digest, so streams are comparable only between
 * builds that hash the same fields.
 */
#include "support/tick_digest.h"

namespace tick_digest_detail {
namespace {


// The constant makes a zero value count too: mix(0, 0) is 0x9E3779B9, so a run of zeros still
// changes the hash with its length.
u32 mix(u32 hash, u32 value)
{
    hash ^= value + 0x9E3779B9u + (hash << 6) + (hash >> 2);
    return hash;
}

// Padding inside a record is hashed along with its fields, and a size of 0 returns the hash
// unchanged.
u32 mix_bytes(u32 hash, const void *data, size_t size)
{
    const u8 *bytes = static_cast<const u8 *>(data);
    for (size_t i = 0; i < size; i++) hash = mix(hash, bytes[i]);
    return hash;
}

u32 hash_players()
{
    u32 hash = 0;
    for (i16 i = 0; i < get_player_count(); i++) {
        const player_data *player = get_player_data(i);
        // The casts give the list one type, which a loop over a braced list needs. A field of -1
        // goes in as 0xFFFFFFFF.
        for (u32 value : {u32(player->identifier), u32(player->flags), u32(player->team), u32(player->starting_team),
                 u32(player->player_word), player->player_identifier, player->external_identifier})
            hash = mix(hash, value);
        hash = mix_bytes(hash, &player->appearance, sizeof(player->appearance));
    }
    return hash;
}

u32 hash_teams()
{
    u32 hash = 0;
    for (i16 i = 0; i < get_team_count(); i++) {
        const team_data *team = get_team_data(i);
        for (u32 value : {u32(team->identifier), u32(team->flags), team->reserved_word, team->flag_score, team->standings_tie_break,
                 team->peak_time, team->slot_mask, team->reserved_slot_word, u32(team->special_count),
                 u32(team->flag_count), u32(team->peak_flag_count), u32(team->player_count),
                 u32(team->initial_player_count), u32(team->reserved_short), u32(team->score), team->score_time,
                 u32(team->captain)})
            hash = mix(hash, value);
    }
    return hash;
}

u32 hash_alliances()
{
    u32 hash = 0;
    // Runs over all team slots, not just the teams in play, and takes both (a, b) and (b, a), so
    // an alliance held by one side alone shows up.
    for (i16 a = 0; a < MAXIMUM_TEAMS; a++)
        for (i16 b = 0; b < MAXIMUM_TEAMS; b++) hash = mix(hash, u32(teams_allied(a, b)));
    return hash;
}

u32 hash_statistics()
{
    u32 hash = 0;
    // A block that is absent adds nothing to the hash.
    if (const damage_block *totals = get_statistics_totals()) hash = mix_bytes(hash, totals, sizeof(*totals));
    // The count is held at 0 or more before it becomes a size: -1 cast to size_t would ask for an
    // enormous read.
    if (const player_statistics *players = get_player_statistics())
        hash = mix_bytes(hash, players, sizeof(*players) * size_t(std::max<i16>(get_player_count(), 0)));
    if (const team_statistics *teams = get_team_statistics())
        hash = mix_bytes(hash, teams, sizeof(*teams) * size_t(std::max<i16>(get_team_count(), 0)));
    return hash;
}

u32 hash_map_actions()
{
    const map_action_globals *globals = get_map_action_globals();
    // Without valid map actions the result is a plain 0, and the parameter buffer is not touched.
    if (!globals || !globals->valid) return 0;
    u32 hash = 0;
    for (i16 i = 0; i < map_action_data_array.high_index; i++) {
        const map_action *action = get_map_action(i);
        if (!action) continue;
        // Just these three fields count. The slot number is not mixed in, unlike in
        // hash_live_elements.
        const u32 fields[3] = {action->identifier, action->flags, action->next_time};
        hash = mix_bytes(hash, fields, sizeof(fields));
    }
    u32 crc;
    crc_start(&crc);
    // The CRC stops at the used bytes, so leftovers further on in the buffer cannot make two runs
    // differ.
    crc_update(&crc, globals->parameter_buffer, globals->used_bytes);
    return mix_bytes(hash, &crc, sizeof(crc));
}

// A free slot adds nothing, so the hashes only move when live elements do.
template <typename element, typename visit>
u32 hash_live_elements(const data_array &array, visit &&fields)
{
    u32 hash = 0;
    if (!array.elements) return hash;
    for (i16 i = 0; i < array.high_index; i++) {
        const element *live = static_cast<const element *>(get_data_array_element(&array, i));
        if (!live) continue;
        // The slot number counts as well, so an element that moves to another slot changes the
        // hash even if its fields stay the same.
        hash = mix(hash, u32(i));
        for (u32 value : fields(*live)) hash = mix(hash, value);
    }
    return hash;
}

u32 hash_monsters()
{
    return hash_live_elements<monster_data>(monster_data_array, [](const monster_data &monster) {
        // A monster without an object still counts: its position, facing and vitality go in as
        // zeros.
        const object_data *body = monster.object >= 0 ? get_object(monster.object) : nullptr;
        const i16 vitality = body ? body->vitality : 0;
        return std::array<u32, 9>{monster.identifier, monster.flags, monster.flags2, u32(i32(monster.action)),
            u32(monster.target), body ? u32(body->position.x) : 0u, body ? u32(body->position.y) : 0u,
            body ? u32(body->facing) : 0u, u32(vitality)};
    });
}

u32 hash_objects()
{
    return hash_live_elements<object_data>(object_data_array, [](const object_data &object) {
        // Facing is not among these fields; for a monster's body it is covered by hash_monsters.
        return std::array<u32, 5>{object.identifier, u32(object.position.x), u32(object.position.y),
            u32(object.position.z), u32(object.vitality)};
    });
}

u32 hash_projectiles()
{
    return hash_live_elements<projectile_data>(projectile_data_array, [](const projectile_data &projectile) {
        // No position is taken here, so movement has to show through the object hash.
        return std::array<u32, 4>{projectile.identifier, u32(projectile.definition), u32(projectile.object),
            u32(projectile.target)};
    });
}

u32 hash_explosions()
{
    return hash_live_elements<explosion_data>(explosion_data_array, [](const explosion_data &explosion) {
        return std::array<u32, 3>{explosion.identifier, u32(explosion.current_radius), explosion.entry_count};
    });
}

u32 hash_fire_cells()
{
    return hash_live_elements<fire_cell>(fire_cell_data_array, [](const fire_cell &cell) {
        // Lifetime is included, so a cell whose time changes shows up even while its strength
        // holds.
        return std::array<u32, 5>{cell.identifier, u32(cell.x), u32(cell.y), cell.strength, u32(cell.lifetime)};
    });
}

}  // namespace
}  // namespace tick_digest_detail

tick_digest take_tick_digest()
{
    using namespace tick_digest_detail;
    // A current game record is required, since it is read without a null check.
    const game_data *game = game_globals;
    tick_digest digest = {};
    digest.game_time = game->game_time;
    digest.global_seed = get_global_random_seed();
    digest.sample_seed = game->sample_seed;
    digest.sample_time = game->sample_time;
    digest.time_remaining = game->time_remaining;
    digest.game_state = game->game_state;
    // This holds the masked bit itself, so a set flag reads as the flag's value and not
    // necessarily as 1.
    digest.out_of_sync = game->flags & GAME_FLAG_OUT_OF_SYNC;
    digest.player_count = u32(get_player_count());
    digest.team_count = u32(get_team_count());
    digest.local_player = u32(local_player_index);
    digest.local_team = u32(local_team_index);
    digest.players = hash_players();
    digest.teams = hash_teams();
    digest.alliances = hash_alliances();
    digest.statistics = hash_statistics();
    digest.map_actions = hash_map_actions();
    digest.monsters = hash_monsters();
    digest.objects = hash_objects();
    digest.projectiles = hash_projectiles();
    digest.explosions = hash_explosions();
    digest.fire_cells = hash_fire_cells();
    return digest;
}

