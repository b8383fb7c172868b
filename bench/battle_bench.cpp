// The Ashford battle of the demo data set, replayed headless through the real
// per-frame update with the world and the units. BM_battle_replay replays a
// window of the film, its first 600 ticks (the march on the fords and the
// first clashes), at 100, 200 and all the units (the hosts thinned evenly at
// the start of the recording and of every replay); BM_battle_whole_mission
// replays the whole mission's film, to its end by the map's own condition,
// with every unit. "ratio" is ticks per second over the 30 that real time
// needs, and "us_per_unit_tick" shows whether the cost grows faster than the
// units.
// The map load (the new-map sequence) is set against reading the same tag
// bytes it reads, and the resident memory with the mission loaded is reported.
// --sound_device (at the end) chooses whether a sound device is open; the
// replay runs muted, as a saved game's catch-up does.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "sound/sound_manager.h"
#include "support/demo_battle.h"

namespace fs = std::filesystem;

namespace {

// The window of the film that BM_battle_replay replays, and a limit well past
// the mission's own end for the whole mission's film.
constexpr u32 WINDOW_TICKS = 600;
constexpr u32 MISSION_LIMIT = 27000;
// The hosts' soldiers at the start: the south's 200, the north's 192.
constexpr i16 FIRST_SOUTH_MARKER = 1000, SOUTH_SIZE = 200, FIRST_NORTH_MARKER = 1200, NORTH_SIZE = 192;
constexpr i32 ALL_UNITS = SOUTH_SIZE + NORTH_SIZE;

bool prepare() { return prepare_bench_battle_folder("battle-bench", fs::path(KEST_SOURCE_DIR) / "content" / "demo.kit"); }

// Keeps every k-th soldier of each host so that both keep their mix of kinds.
void thin_hosts(i32 units)
{
    const i32 step = (ALL_UNITS + units / 2) / units;
    if (step <= 1) return;
    for (auto [first, size] : {std::pair{FIRST_SOUTH_MARKER, SOUTH_SIZE}, {FIRST_NORTH_MARKER, NORTH_SIZE}})
        for (i16 i = 0; i < size; i++)
            if (i % step) remove_monster_of_marker(i16(first + i), -1);
}

// The film of the battle at that many units and that many ticks (or to the
// mission's end), recorded once.
tag battle_film(i32 units, u32 ticks)
{
    static std::map<std::pair<i32, u32>, tag> films;
    if (auto found = films.find({units, ticks}); found != films.end()) return found->second;
    if (start_scripted_game(demo_battle_setup(), nullptr) != scripted_game_started) return NONE_TAG;
    thin_hosts(units);
    size_t next_order = 0;
    play_demo_battle(ticks, 5, &next_order);
    stop_recording();
    // Each count keeps its own copy: the next game records over the last one.
    // The film is found by its name, from a string list that lives while the
    // map does.
    const std::vector<u8> bytes = read_tag_bytes('reco', last_recording_tag());
    end_scripted_game();
    if (bytes.empty()) return NONE_TAG;
    const std::string name = "battle of " + std::to_string(units) + " for " + std::to_string(ticks);
    tag_handle copy = create_local_tag('reco', name.c_str(), RECORDING_VERSION);
    tag_info info;
    if (copy == NONE || !tag_file_write(&copy, 0, u32(bytes.size()), bytes.data()) || !get_tag_info(copy, &info))
        return NONE_TAG;
    return films[{units, ticks}] = info.subgroup_tag;
}

double thread_seconds(const rusage &usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Whether the last replay saw the mission end.
bool replay_battle(benchmark::State &state, i32 units, u32 ticks)
{
    tag film = prepare() ? battle_film(units, ticks) : NONE_TAG;
    if (film == NONE_TAG) {
        state.SkipWithError("the battle's film could not be made");
        return false;
    }
    bool ended = false;
    u64 replayed = 0;
    double seconds = 0, cpu_seconds = 0;
    long preempted = 0, waited = 0;
    for (auto _ : state) {
        state.PauseTiming();
        game_setup setup;
        bool started = open_recording(film, &setup, true) &&
                       start_scripted_game(setup, nullptr) == scripted_game_started;
        if (started) thin_hosts(units);
        // The first tick ends the map's load and turns the sound back on;
        // then the replay runs headless, as a saved game's catch-up does,
        // with the sound muted (which lets a device idle).
        if (started) {
            play_frame(1);
            set_sound_muted(true);
        }
        state.ResumeTiming();
        if (!started) {
            state.SkipWithError("the film's game did not start");
            break;
        }
        const auto begin = std::chrono::steady_clock::now();
        rusage usage_before = {}, usage_after = {};
        getrusage(RUSAGE_THREAD, &usage_before);
        const u32 before = game_globals->game_time;
        play_recording_to_end(true, 9, 0);
        set_sound_muted(false);
        replayed += game_globals->game_time - before;
        ended = game_globals->flags & GAME_FLAG_ENDED;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        getrusage(RUSAGE_THREAD, &usage_after);
        cpu_seconds += thread_seconds(usage_after) - thread_seconds(usage_before);
        preempted += usage_after.ru_nivcsw - usage_before.ru_nivcsw;
        waited += usage_after.ru_nvcsw - usage_before.ru_nvcsw;
        if (game_globals->flags & GAME_FLAG_OUT_OF_SYNC) state.SkipWithError("the replay fell out of sync");
    }
    end_scripted_game();
    if (seconds > 0 && replayed) {
        state.counters["ticks"] = double(replayed) / double(state.iterations());
        state.counters["ratio"] = double(replayed) / seconds / 30.0;
        state.counters["us_per_unit_tick"] = seconds * 1e6 / double(replayed) / double(units);
        // Where a replay's time went besides its own work: the replaying
        // thread off the processor, and how often it was put off it (by the
        // scheduler) or left it (to wait).
        const double iterations = double(state.iterations());
        state.counters["off_cpu_ms"] = (seconds - cpu_seconds) * 1e3 / iterations;
        state.counters["preempted"] = double(preempted) / iterations;
        state.counters["waits"] = double(waited) / iterations;
    }
    return ended;
}

void BM_battle_replay(benchmark::State &state)
{
    replay_battle(state, i32(state.range(0)), WINDOW_TICKS);
}
BENCHMARK(BM_battle_replay)->Arg(100)->Arg(200)->Arg(ALL_UNITS)->Unit(benchmark::kMillisecond);

void BM_battle_whole_mission(benchmark::State &state)
{
    if (!replay_battle(state, ALL_UNITS, MISSION_LIMIT))
        state.SkipWithError("the mission did not end by its own condition");
}
BENCHMARK(BM_battle_whole_mission)->Unit(benchmark::kMillisecond);

u64 resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    u64 size = 0, resident = 0;
    statm >> size >> resident;
    return resident * 4096;
}

// The ranges of tag data one load of the mission reads, each once, noted
// through the tag files' read seam: the load is set against reading exactly
// these bytes, not every tag of the groups it draws on.
struct tag_range {
    tag group, subgroup;
    u32 offset, size;
    bool operator<(const tag_range &other) const
    {
        return std::tie(group, subgroup, offset, size) <
               std::tie(other.group, other.subgroup, other.offset, other.size);
    }
};
std::set<tag_range> mission_reads;

void note_read(tag group, tag subgroup, u32 offset, u32 size)
{
    mission_reads.insert({group, subgroup, offset, size});
}

bool note_mission_reads()
{
    end_scripted_game();
    mission_reads.clear();
    tag_read_observer = note_read;
    const bool loaded = start_scripted_game(demo_battle_setup(), nullptr) == scripted_game_started;
    tag_read_observer = nullptr;
    return loaded && !mission_reads.empty();
}

double read_mission_tags()
{
    const auto begin = std::chrono::steady_clock::now();
    u64 total = 0;
    static std::vector<u8> buffer;
    for (const tag_range &range : mission_reads) {
        buffer.resize(range.size);
        if (tag_file_read(find_tag(range.group, range.subgroup), range.offset, range.size, buffer.data()))
            total += range.size;
    }
    benchmark::DoNotOptimize(total);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

void BM_battle_map_load(benchmark::State &state)
{
    if (!prepare()) {
        state.SkipWithError("the demo data set could not be built");
        return;
    }
    if (!note_mission_reads()) {
        state.SkipWithError("the battle did not load");
        return;
    }
    double load_seconds = 0, read_seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        end_scripted_game();
        read_seconds += read_mission_tags();
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        if (start_scripted_game(demo_battle_setup(), nullptr) != scripted_game_started) {
            state.SkipWithError("the battle did not load");
            break;
        }
        load_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    state.counters["load_over_read"] = read_seconds > 0 ? load_seconds / read_seconds : 0;
    state.counters["resident_MiB"] = double(resident_bytes()) / (1024.0 * 1024.0);
    end_scripted_game();
}
BENCHMARK(BM_battle_map_load)->Unit(benchmark::kMillisecond);

} // namespace

// --sound_device=dummy replays with SDL's silent device open (its mixing
// thread running beside the replay, as in the game), --sound_device=none with
// no device at all: a replay and a saved game's catch-up should cost the same
// either way. Without the flag the environment's SDL_AUDIODRIVER decides.
int main(int argc, char **argv)
{
    static const char FLAG[] = "--sound_device=";
    std::vector<char *> rest;
    for (int i = 0; i < argc; i++) {
        if (i > 0 && std::strncmp(argv[i], FLAG, sizeof(FLAG) - 1) == 0) {
            const char *driver = argv[i] + sizeof(FLAG) - 1;
            // SDL opens no device for a driver it does not have.
            setenv("SDL_AUDIODRIVER", std::strcmp(driver, "none") == 0 ? "kest-no-sound-device" : driver, 1);
            continue;
        }
        rest.push_back(argv[i]);
    }
    int count = int(rest.size());
    rest.push_back(nullptr);
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
