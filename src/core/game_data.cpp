/*
 * Drives the running game's clock: it turns drained input records into ticks, collects the
 * commands for them, steps the simulation and brings the game to its end. A frame enters at
 * update_game, which first works out how many ticks the commands already collected allow, then
 * collects more, and only then runs the ticks. Nearly all of it shares game_globals, where
 * game_time counts the ticks run and command_time marks how far commands are collected. Each tick
 * also counts time_remaining down, and at zero game_state moves on, through end_game once time is
 * up. The record must be allocated once and initialized for each game before updates run.
 */
#include "core/game_data.h"

#include <array>
#include <cstring>
#include <new>

#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/players.h"
#include "core/recording.h"
#include "core/game_statistics.h"
#include "core/simulation_hooks.h"
#include "foundation/byte_swapping.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "map_actions/map_actions.h"
#include "units/monster_initializers.h"
#include "units/monsters.h"
#include "units/projectiles.h"
#include "world/connectors.h"
#include "world/explosions.h"
#include "world/fire_cells.h"
#include "world/formations.h"
#include "world/lightning.h"
#include "world/local_lights.h"
#include "world/mesh.h"
#include "world/mesh_effects.h"
#include "world/particle_systems.h"
#include "world/scenery.h"
#include "world/wind.h"

game_data *game_globals = nullptr;
u32 map_loaded_flag = 0;
game_update_trace_procedure game_update_trace = nullptr;

// 8.8 fixed point; 256 is normal speed.
static constexpr std::array<i16, 10> game_speed_factors = {0, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096};
// By game kind: film, network, local, demo.
static constexpr std::array<u16, 4> default_maximum_ticks_per_frame = {4, 30, 4, 4};

// Counted in game ticks rather than real time, so machines in step take their samples at the same
// tick.
static constexpr u32 SYNC_SAMPLE_INTERVAL = 512;
static constexpr u32 MAP_FLAG_FIXED_SPEED = 0x800000;

// Fields not named here stay zero, pre_game_time among them, so a game started from the unchanged
// defaults skips the pre-game phase and runs timed for 18000 ticks.
static constexpr game_parameters make_default_game_setup()
{
    game_parameters parameters = {};
    parameters.head.game_kind = game_kind_demo;
    parameters.head.network_game_type = 2;
    parameters.head.parameter_flags = 0x6034;
    parameters.head.time_limit = 18000;
    parameters.head.difficulty_level = 2;
    parameters.head.parameter_word_18 = 16;
    parameters.head.parameter_word_20 = 0xDEAD;
    parameters.head.parameter_word_22 = 0xFFFF;
    parameters.head.random_seed = 0xDEADBEEF;
    return parameters;
}

const game_parameters default_game_setup = make_default_game_setup();

static void trace(const char *step, i32 argument = 0)
{
    if (game_update_trace) game_update_trace(step, argument);
}

// ---------------------------------------------------------------- game setup

void byte_swap_new_game_parameter_data(void *data)
{
    // The swap is its own inverse, so the same call takes the data to big-endian and back. The
    // caller has to know which order it currently holds.
    byte_swap_data("new game parameter data", data, sizeof(new_game_parameter_data), 1,
        new_game_parameter_data_descriptor);
}

void byte_swap_game_setup(game_setup *setup)
{
    byte_swap_data("game setup", setup, sizeof(*setup), 1, game_setup_descriptor.data());
}

void initialize_game_setup(game_setup *setup, u16 game_kind, tag mesh_tag)
{
    // All of it: a setup that served a larger game before must not carry its
    // players into the next game's film.
    std::memset(setup, 0, sizeof(*setup));
    // Replaces the whole parameter block, so the kind and mesh must be set after it.
    setup->parameters = default_game_setup;
    setup->parameters.head.game_kind = game_kind;
    setup->parameters.head.mesh_tag = u32(mesh_tag);
    if (game_kind == game_kind_film || game_kind == game_kind_demo)
        setup->parameters.head.parameter_flags &= ~GAME_PARAMETER_FLAG_4;
}

// ---------------------------------------------------------------- lifecycle

void allocate_game_data()
{
    // A second call keeps the existing record and its contents.
    if (game_globals) return;
    void *block = allocate_pointer(sizeof(game_data));
    if (!block) {
        report_error(error_out_of_memory, "kest", __LINE__, "couldn't allocate #%d bytes for game_data.",
            int(sizeof(game_data)));
        return;
    }
    // The braces zero every field before the game first reads them. On a failed allocation the
    // pointer stays NULL instead, which is why the functions other code calls test it first.
    game_globals = new (block) game_data{};
    game_globals->shell_state = 0xFFFF;
}

// A kind past the end of the table gets 4, the same as a film, local or demo game.
static u16 default_ticks_per_frame(u16 kind)
{
    return kind < default_maximum_ticks_per_frame.size() ? default_maximum_ticks_per_frame[kind] : 4;
}

// Resets the clock, speed, stall and end fields from the setup, which must already be in host
// order. The shell's two state fields are left alone, as they outlive a single game.
void initialize_game_data(const game_setup *setup)
{
    game_data *game = game_globals;
    if (!game || !setup) return;
    const new_game_parameter_data &parameters = setup->parameters.head;

    game->flags = 0;
    game->game_kind = parameters.game_kind;
    game->network_game_type = parameters.network_game_type;
    game->real_time_counter = 0;
    game->game_time = 0;
    game->command_time = 0;
    game->lead_allowance = INITIAL_LEAD_ALLOWANCE;
    game->stalled = 0;
    game->stall_count = 0;
    game->stall_window_start = 0;
    game->parameter_flags = parameters.parameter_flags;
    game->winning_team = NO_WINNING_TEAM;
    game->first_parameter_word = parameters.parameter_word_20;
    game->second_parameter_word = parameters.parameter_word_22;
    game->result = 0;
    game->sample_time = 0;
    // Until the first sample at tick 512, the sample is the starting seed at time 0.
    game->sample_seed = parameters.random_seed;
    game->ticks_run = 0;
    game->tick_fraction = 0;
    game->speed_index = NORMAL_GAME_SPEED;
    game->maximum_ticks_per_frame = default_ticks_per_frame(game->game_kind);
    game->difficulty_level = i16(parameters.difficulty_level);

    game->time_limit = parameters.time_limit;
    // Compared as signed, so a limit of 0x80000000 or more also means no limit. With a limit of
    // 18000 and a pre-game time of 900, the game starts in pre-game with 900 ticks remaining and
    // takes up the 18000 when those run out.
    if (i32(parameters.time_limit) < 1) {
        game->game_state = game_state_untimed;
        game->time_remaining = 0;
    } else if (i32(parameters.pre_game_time) < 1) {
        game->game_state = game_state_timed;
        game->time_remaining = parameters.time_limit;
    } else {
        game->game_state = game_state_pre_game;
        game->time_remaining = parameters.pre_game_time;
    }
}

u32 game_data_flags()
{
    return game_globals ? game_globals->flags.load() : 0;
}

void advance_frame_counter()
{
    if (!game_globals) return;
    // Relaxed order is enough: the counter is a lone number, and no other data is published
    // through it.
    if (game_globals->flags.load(std::memory_order_relaxed) & GAME_FLAG_FROZEN) return;
    game_globals->real_time_counter.fetch_add(1, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- one tick

// The camera and the screen flash step with the tick; they are the interface's
// and the renderer's, and never change the game's state.
static void update_camera_transitions_hook() { run_hook(&simulation_hooks::update_camera_transitions); }
static void update_camera_map_action_hook() { run_hook(&simulation_hooks::update_camera_map_action); }
static void update_screen_flash_hook() { run_hook(&simulation_hooks::update_screen_flash); }
// Bone physics is drawn-only; the tick only ages it.
static void age_bone_physics_hook() { run_hook(&simulation_hooks::age_bone_physics); }

struct game_tick_step {
    const char *name;
    void (*update)();
};

// Every machine and every film playback runs these in exactly this order.
static constexpr game_tick_step game_tick_steps[] = {
    {"update_lightning", update_lightning},
    {"update_projectiles", update_projectiles},
    {"update_monsters", update_monsters},
    {"update_local_lights", update_local_lights},
    {"update_mesh_effects", update_mesh_effects},
    {"map_actions_update", map_actions_update},
    {"update_explosions", update_explosions},
    {"update_particle_system", update_particle_system},
    {"update_statistics", update_statistics},
    {"update_fire_cells", update_fire_cells},
    {"update_camera_transitions", update_camera_transitions_hook},
    {"update_camera_map_action_if_active", update_camera_map_action_hook},
    {"update_connectors", update_connectors},
    {"update_animated_scenery", update_animated_scenery},
    {"update_wind", update_wind},
    {"age_bone_physics", age_bone_physics_hook},
    {"update_screen_flash", update_screen_flash_hook},
};

// The trace call comes first, so a test sees the event even when no hook is installed.
static void announce(i16 event)
{
    trace("announce_game_event", event);
    run_hook(&simulation_hooks::announce_game_event, event);
}

static void show_centered_message(const char *title, const char *text, i32 duration)
{
    trace("set_hud_centered_message", duration);
    run_hook(&simulation_hooks::hud_centered_message, title, text, duration);
}

static bool local_player_captains_a_team()
{
    i16 team = local_team_index;
    // The NONE tests must come first, so that neither team lookup is asked about a missing team.
    return team != NONE && local_player_index != NONE && get_team_player_count(team) > 1
        && get_team_captain(team) == local_player_index;
}

// Returns false when the game is over and no further tick may run.
// Whether a tick is running and not yet counted, and the tick the game
// ended at (meaningful while its flags say it ended).
static bool tick_uncounted = false;
static u32 game_end_tick = 0;

// Runs the tick numbered game_time: commands first, then the world, then the clocks, then whatever
// the end of the countdown brings. Returning false tells update_game to stop its loop and close
// the game.
static bool run_game_tick()
{
    game_data *game = game_globals;
    u32 time = game->game_time;
    tick_uncounted = true;

    // Taken before the tick's commands and updates can draw random numbers, so the seed is the
    // state at the start of that tick. Tick 0 is left out because the starting seed already stands
    // for it.
    if (time != 0 && time % SYNC_SAMPLE_INTERVAL == 0) {
        trace("sample", i32(time));
        game->sample_time = time;
        game->sample_seed = get_global_random_seed();
    }

    trace("execute_commands", i32(time));
    // Orders take effect before any world update of the same tick. Moving this below the steps
    // would delay them by a tick and break agreement with existing films.
    execute_commands(time);

    // Cleared at once so this runs in one tick only. It stands after the commands, so the
    // formations are updated with the first tick's orders already carried out.
    if (map_loaded_flag) {
        map_loaded_flag = 0;
        if (!run_hook(&simulation_hooks::saved_game_catch_up_active)) {
            trace("set_sound_muted", 0);
            run_hook(&simulation_hooks::set_sound_muted, false);
        }
        if (game->game_kind != game_kind_film) {
            trace("update_formations");
            update_formations();
        }
    }

    for (const game_tick_step &step : game_tick_steps) {
        trace(step.name);
        step.update();
    }

    // Must change together with game_time. An end_game called from a step above adds one for the
    // running tick, while one called from the switch below finds it already counted.
    tick_uncounted = false;
    game->game_time += 1;
    // An untimed game starts at 0 and wraps here to 0xFFFFFFFF, so it does not take the zero
    // branch below on its first tick.
    game->time_remaining -= 1;

    if (game->time_remaining != 0) {
        if (game->game_kind == game_kind_network && game->game_time == 1 && local_player_captains_a_team())
            show_centered_message(run_hook(&simulation_hooks::networking_string, i16(34)), "", 150);
        if (game->game_state == game_state_timed) {
            // Exact matches suffice because the count drops by one per tick, so each value is met
            // once on the way down. A game whose limit is 9000 or less starts past the first
            // announcement: its first tick already leaves 8999 at most.
            switch (game->time_remaining) {
            case 9000: announce(0); break;
            case 1800: announce(1); break;
            case 900: announce(2); break;
            default: break;
            }
        }
        return true;
    }

    switch (game->game_state) {
    case game_state_pre_game:
        trace("commit_unit_selection_panel");
        run_hook(&simulation_hooks::commit_unit_selection_panel);
        game->game_state = game_state_timed;
        // The full limit starts only now, so pre-game ticks do not use up playing time.
        game->time_remaining = game->time_limit;
        announce(25);
        break;
    case game_state_timed:
        end_game(0);
        break;
    case game_state_ending:
        end_game(1);
        break;
    case game_state_end_held:
        // Brings the count back to zero on the next tick, so the end is tried again every tick
        // while it is held. Left at 0, the decrement would wrap and the held game would not come
        // back here.
        game->time_remaining = 1;
        end_game(1);
        break;
    case game_state_over:
        // Leaves time_remaining at 0, which together with the state is what game_is_over tests.
        // Later frames then return before running another tick or closing the game twice.
        return false;
    default:
        break;
    }
    return true;
}

static bool game_is_over()
{
    return game_globals->game_state == game_state_over && game_globals->time_remaining == 0;
}

// ---------------------------------------------------------------- one frame

void collect_frame_commands(i16 ticks)
{
    // Film commands come from the recording and network commands through the hook; neither moves
    // command_time here. Other kinds drain the local outgoing queue.
    game_data *game = game_globals;
    trace("collect_frame_commands", ticks);
    switch (game->game_kind) {
    case game_kind_film:
        read_recording_commands(ticks);
        break;
    case game_kind_network:
        run_hook(&simulation_hooks::update_network_game);
        break;
    default:
        while (void *command = get_next_outgoing_command()) {
            // The stamp is the first tick not yet collected, so the command cannot land in a tick
            // already run. Time and player must be set before the two calls below, so that the
            // queue and the film hold the same command.
            set_command_time(command, game->command_time);
            set_command_player(command, i8(local_player_index));
            // A script's watch judges the command when it executes, not here:
            // the film then holds what the watch refused, and its replay
            // refuses it at the same tick.
            receive_command(command);
            record_command(command);
        }
        // Advanced only after the queue is drained. With command_time 40 and 4 ticks, the commands
        // just taken execute at tick 40 and the next frame's at 44.
        game->command_time += u32(ticks);
        break;
    }
}

void update_sync_check_countdown(i16 ticks)
{
    game_data *game = game_globals;
    game->sync_countdown -= ticks;
    // Every kind that gets here restarts the countdown, but only a local game or the network host
    // sends. The restart is from the full value; ticks past zero are not carried over.
    if (game->sync_countdown < 0) {
        if (game->game_kind == game_kind_local ||
            (game->game_kind == game_kind_network && run_hook(&simulation_hooks::is_network_host))) {
            trace("send_sync_check_command");
            send_sync_check_command();
        }
        game->sync_countdown = SYNC_CHECK_COUNTDOWN;
    }
}

// The ticks this frame may run, from the ticks wanted.
static i32 available_ticks(i32 wanted)
{
    // Balances the ticks wanted against the commands in hand. After running dry the game waits
    // until a reserve of lead_allowance ticks has built up, so that it does not stutter along one
    // tick at a time.
    game_data *game = game_globals;
    // Subtracted unsigned, then read as signed: a game that has run past its commands gives a
    // negative count, which update_game reports.
    i32 available = i32(game->command_time - game->game_time);
    i32 lead = game->lead_allowance;

    if (game->stalled) {
        if (available >= lead) game->stalled = 0;
        else available = 0;
    }

    // Runs off a backlog down to the reserve. With 2 wanted and a lead of 5, 10 available gives 5,
    // 6 available gives 2, and 3 available gives 2 through the second branch. With only 1
    // available, that 1 stands.
    if (available > wanted && available >= lead) {
        available = wanted < available - lead ? available - lead : wanted;
    } else if (available >= wanted) {
        available = wanted;
    }

    // Counts the moment of running dry, not each frame spent waiting. A local game stalls once at
    // its start as well: at one tick a frame and a lead of 5, it begins running on the sixth
    // frame.
    if (available == 0 && game->game_kind != game_kind_film && !game->stalled) {
        // Only 16 bits of the counter are kept: the window test must wrap with them.
        u16 counter = u16(game->real_time_counter.load(std::memory_order_relaxed));
        // The outer cast keeps the difference in 16 bits: a window begun at 65500 and a counter of
        // 100 give 136, still inside the window.
        if (u16(counter - game->stall_window_start) > STALL_WINDOW) {
            game->stall_window_start = counter;
            game->stall_count = 0;
        }
        game->stall_count += 1;
        if (game->stall_count >= STALLS_PER_WINDOW) {
            // Twelve stalls within one window show the reserve is too thin, so it grows, first
            // from 5 to 7. It does not shrink again during the game.
            game->lead_allowance += 2;
            game->stall_window_start = counter;
            game->stall_count = 0;
        }
        game->stalled = 1;
    }
    return available;
}

void update_game(i16 elapsed_records)
{
    game_data *game = game_globals;
    if (!game || elapsed_records < 1) return;
    // A finished game waits for the shell to leave it.
    if (game_is_over()) return;

    i32 factor = game_speed_factors[game->speed_index <= MAXIMUM_GAME_SPEED ? game->speed_index : NORMAL_GAME_SPEED];
    // Whole ticks sit above the low 8 bits, and the remainder carries to the next frame. At factor
    // 64, three records give no tick and leave 192; a fourth makes 256, one tick. The largest
    // product, 32767 times 4096, still fits in 32 bits.
    i32 accumulator = i32(game->tick_fraction) + factor * elapsed_records;
    game->tick_fraction = u16(accumulator & 255);
    // Saturated, not wrapped: thousands of records at a high speed must not
    // turn into a negative or tiny count.
    i32 wanted = accumulator >> 8;
    if (wanted > 0x7FFF) wanted = 0x7FFF;
    // The fraction is already stored, so slow speeds lose nothing. No commands are collected on
    // such a frame; they wait in their queue.
    if (wanted < 1) return;

    // Must come before collect_frame_commands, so that in a local game the count covers only
    // commands gathered by earlier frames.
    i32 available = available_ticks(wanted);

    i32 limit = game->maximum_ticks_per_frame;
    // The cap grows with fast speeds, or they would have no effect: a local game at factor 1024
    // may run 16 ticks a frame instead of 4. Slow speeds keep the plain cap.
    if (game->speed_index > NORMAL_GAME_SPEED) limit = (factor * limit) >> 8;
    if (available > limit) available = limit;
    i32 frame_ticks = wanted < limit ? wanted : limit;

    // Collection below still runs while paused, so waiting orders are taken, but with 0 ticks
    // command_time stands still and they all share one tick.
    if (game->flags & GAME_FLAG_PAUSED) {
        available = 0;
        frame_ticks = 0;
    }

    collect_frame_commands(i16(frame_ticks));

    // The flag test keeps a game already marked out of sync from being reported again each frame.
    if ((available < 0 || i32(game->game_time + u32(available) - game->command_time) > 0)
        && !(game->flags & GAME_FLAG_OUT_OF_SYNC))
        report_out_of_sync();
    // Behind the commands there is nothing to run.
    if (available < 0) available = 0;

    game->ticks_run += u32(available);
    bool over = false;
    for (i32 tick = 0; tick < available; tick++) {
        if (!run_game_tick()) {
            over = true;
            break;
        }
    }

    // Counts the frame's nominal ticks, not those run, so the countdown goes on through a stall
    // but stops in a pause.
    if (game->game_kind == game_kind_network || game->game_kind == game_kind_local)
        update_sync_check_countdown(i16(frame_ticks));

    if (!over) {
        trace("update_game_event_announcer", frame_ticks);
        run_hook(&simulation_hooks::update_game_event_announcer, i16(frame_ticks));
        return;
    }

    // Outside a campaign the veterans are always captured. In a campaign it takes a winning team
    // that has a captain whose player word is 0.
    bool keep_units = !(game->parameter_flags & GAME_PARAMETER_CAMPAIGN);
    if (!keep_units && game->winning_team != NO_WINNING_TEAM) {
        i16 captain = get_team_captain(i16(game->winning_team));
        keep_units = captain != NONE && get_player_word(captain) == 0;
    }
    if (keep_units) {
        trace("capture_veteran_monsters");
        capture_veteran_monsters();
    }
    trace("build_statistics_report");
    build_statistics_report();
    trace("set_epilogue_state", game->result);
    run_hook(&simulation_hooks::set_epilogue_state, game->result);
    // Comes last because it leaves the game; the veterans, report and epilogue state are taken
    // from it before that.
    finish_game();
}

// ---------------------------------------------------------------- the end

void end_game(i16)
{
    game_data *game = game_globals;
    if (!game) return;
    trace("end_game", game->game_state);

    u16 target_state;
    u32 target_ticks;
    i16 event;
    // While the end is held, no winner is set and no result is sent. Once set_game_end_flag clears
    // the hold, the next tick's retry takes the other branch and ends the game properly.
    if (game->flags & GAME_FLAG_HOLD_END) {
        game->flags |= GAME_FLAG_END_HELD;
        target_state = game_state_end_held;
        target_ticks = 1;
        event = 5;
    } else {
        // The standings may end a game twice; its result is sent once.
        if (!(game->flags & GAME_FLAG_ENDED)) {
            set_winning_team();
            build_game_result(3);
            run_hook(&simulation_hooks::send_game_result, 0u, run_hook(&simulation_hooks::shell_game_setup), 0);
            clear_parameter_flag_4();
            game->flags |= GAME_FLAG_ENDED;
            // Both ways of ending give the number of ticks run. Ended from inside tick 99,
            // game_time is still 99 and one is added; ended by the countdown after that tick,
            // game_time is already 100.
            game_end_tick = game->game_time + (tick_uncounted ? 1 : 0);
            game->result = 3;
        }
        target_state = game_state_over;
        target_ticks = GAME_OVER_TICKS;
        event = 6;
    }

    // States only move forward, so a repeated call neither announces again nor restarts the 300
    // ticks that follow the end.
    if (target_state > game->game_state) {
        game->game_state = target_state;
        game->time_remaining = target_ticks;
        announce(event);
    }
}

bool get_game_end_tick(u32 *tick)
{
    // On false the caller's value is left untouched.
    if (!game_globals || !(game_globals->flags & GAME_FLAG_ENDED)) return false;
    *tick = game_end_tick;
    return true;
}

// update_game calls this once a finished game's last ticks have run out. The dialogs are closed
// before the shell is told to move on.
void finish_game()
{
    trace("finish_game");
    run_hook(&simulation_hooks::close_statistics_dialog);
    run_hook(&simulation_hooks::close_pause_dialog);
    run_hook(&simulation_hooks::close_hints_window);
    if (game_globals && game_globals->game_kind == game_kind_local)
        run_hook(&simulation_hooks::set_next_shell_state, 12);
    else
        run_hook(&simulation_hooks::quit_current_game, 0);
}

// ---------------------------------------------------------------- speed, pause, flags

void change_game_speed(bool faster, bool to_the_limit)
{
    game_data *game = game_globals;
    if (!game) return;
    i32 lowest;
    // A film may go down to index 0, where the factor is 0 and playback stands still; a local game
    // stops at 4, half speed. Other kinds cannot change speed.
    if (game->game_kind == game_kind_film) lowest = 0;
    else if (game->game_kind == game_kind_local) lowest = 4;
    else return;
    if (get_mesh_header_flags() & MAP_FLAG_FIXED_SPEED) return;

    i32 index = game->speed_index;
    if (faster) index = to_the_limit ? MAXIMUM_GAME_SPEED : index + 1;
    else if (to_the_limit) index = game->game_kind == game_kind_local ? NORMAL_GAME_SPEED : 0;
    else index = index - 1;
    if (index < lowest) index = lowest;
    if (index > MAXIMUM_GAME_SPEED) index = MAXIMUM_GAME_SPEED;
    // Pressing on at either end changes nothing and shows no message.
    if (index == game->speed_index) return;

    game->speed_index = u16(index);
    i16 list = get_string_list('inrs');
    // String 0 is the title, so the name for a speed sits one past its index.
    show_centered_message(get_string_from_list(list, 0), get_string_from_list(list, i16(index + 1)), 15);
}

static void set_game_flag(u32 flag, bool on)
{
    // A network game ignores both pause and freeze, since one machine must not stop its own clock
    // while the others run on.
    if (!game_globals || game_globals->game_kind == game_kind_network) return;
    if (on) game_globals->flags |= flag;
    else game_globals->flags &= ~flag;
}

void set_game_paused(bool on)
{
    set_game_flag(GAME_FLAG_PAUSED, on);
}

void set_game_frozen(bool on)
{
    set_game_flag(GAME_FLAG_FROZEN, on);
}

void set_maximum_ticks_per_frame(u16 ticks)
{
    if (!game_globals) return;
    // The sentinel looks the default up by the current game kind, so the kind must already be set.
    // initialize_game_data puts the default back for each new game.
    game_globals->maximum_ticks_per_frame =
        ticks == DEFAULT_MAXIMUM_TICKS_PER_FRAME ? default_ticks_per_frame(game_globals->game_kind) : ticks;
}

void set_game_end_flag(bool on)
{
    // Unlike pause and freeze, this also works in a network game.
    if (!game_globals) return;
    if (on) game_globals->flags |= GAME_FLAG_HOLD_END;
    else game_globals->flags &= ~GAME_FLAG_HOLD_END;
}

void clear_parameter_flag_4()
{
    if (game_globals) game_globals->parameter_flags &= ~GAME_PARAMETER_FLAG_4;
}

u16 get_patch_level()
{
    // Two bits, so the result is 0 to 3: parameter flags of 0x80000 give 2.
    return game_globals ? u16((game_globals->parameter_flags >> GAME_PARAMETER_PATCH_LEVEL_SHIFT) & 3) : 0;
}
