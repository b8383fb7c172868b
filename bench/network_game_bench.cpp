// A whole network game on one machine: sixteen `kest_net_peer play` seats
// (the host and fifteen joiners) play the Yule Field skirmish for three
// minutes of game time over loopback. Each joiner reaches the host through a
// `kest_lossy_relay --measure` that only passes the bytes on and counts them,
// and times each of the joiner's commands from passing it to the host to
// seeing the host relay it back.
// Counters: the game's length in ticks (the skirmish may end before its
// limit), bytes per second a player sends and receives (mean over the
// joiners, and the most any joiner received), the host's relay latency in
// milliseconds (median and 99th percentile over every joiner's commands), and
// the game's ticks per second on the slowest seat, against the 30 of real time.
// KEST_NETWORK_GAME_SEATS and KEST_NETWORK_GAME_TICKS make a shorter run (the
// tests' brief one).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <signal.h>
#include <sstream>
#include <string>
#include <vector>

#include "support/net_peers.h"

namespace {

u32 setting(const char *name, u32 fallback)
{
    const char *text = std::getenv(name);
    return text && *text ? u32(std::strtoul(text, nullptr, 10)) : fallback;
}

u16 wait_long_for_port(const std::string &path)
{
    u16 port = 0;
    for (int pass = 0; pass < 60 && !port; pass++) port = wait_for_port(path);
    return port;
}

// The number after "key=" in the line, 0 when absent.
unsigned long long field(const std::string &line, const std::string &key)
{
    size_t at = line.find(key + "=");
    return at == std::string::npos ? 0 : std::strtoull(line.c_str() + at + key.size() + 1, nullptr, 10);
}

double percentile(std::vector<u32> samples, double share)
{
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    size_t index = std::min(samples.size() - 1, size_t(share * double(samples.size())));
    return samples[index] / 1000.0;
}

void sixteen_players_play_a_network_game(benchmark::State &state)
{
    const u32 seats = std::clamp<u32>(setting("KEST_NETWORK_GAME_SEATS", 16), 2, 16);
    const u32 ticks = setting("KEST_NETWORK_GAME_TICKS", 5400);
    const std::string manifest = std::string(KEST_SOURCE_DIR) + "/content/demo.kit";
    for (auto _ : state) {
        peer_game_folder folder;
        auto arguments = [&](u32 index) {
            std::string label = folder.path + "/seat" + std::to_string(index);
            return std::vector<std::string>{"--manifest", manifest, "--folder", label, "--seat", std::to_string(index),
                "--players", std::to_string(seats), "--ticks", std::to_string(ticks)};
        };
        std::vector<peer_process> peers, relays;
        std::vector<std::string> host = arguments(0);
        host.insert(host.begin(), {"--host", "--port-file", folder.path + "/host.port"});
        peers.push_back(start_peer_in_mode(folder.path, "seat0", "play", host));
        const u16 port = wait_long_for_port(folder.path + "/host.port");
        if (!port) {
            wait_peer(peers[0], 1);
            state.SkipWithError("the host never opened its port");
            return;
        }
        for (u32 index = 1; index < seats; index++) {
            std::string label = "relay" + std::to_string(index);
            relays.push_back(start_relay(folder.path, label, port, {"--measure", "--run-ms", "3600000"}));
            u16 target = wait_long_for_port(folder.path + "/" + label + ".port");
            std::vector<std::string> joiner = arguments(index);
            joiner.insert(joiner.begin(), {"--join", "127.0.0.1:" + std::to_string(target)});
            peers.push_back(start_peer_in_mode(folder.path, "seat" + std::to_string(index), "play", joiner));
        }
        for (peer_process &peer : peers) wait_peer(peer, 900 + int(ticks / 10));
        // The joiners are gone: their relays have logged their pairs.
        for (peer_process &relay : relays) {
            kill(relay.pid, SIGTERM);
            wait_peer(relay);
        }

        double slowest = 1e9, sent = 0, received = 0, most_received = 0, game_ticks = 0;
        bool all_ended = true;
        for (const peer_process &peer : peers) {
            std::vector<std::string> played = lines_starting(log_lines(peer), "played ");
            const bool ended = peer.exit_status == 0 && !played.empty();
            all_ended &= ended;
            if (!ended) {
                // What became of it, for reading a failed run.
                const std::vector<std::string> lines = log_lines(peer);
                std::fprintf(stderr, "seat %zu exit %d:\n", size_t(&peer - peers.data()), peer.exit_status);
                for (size_t at = lines.size() > 12 ? lines.size() - 12 : 0; at < lines.size(); at++)
                    std::fprintf(stderr, "  %s\n", lines[at].c_str());
            }
            if (played.empty()) continue;
            unsigned long long count = 0, ms = 0;
            std::istringstream words(played[0]);
            std::string word;
            words >> word >> count >> word >> word >> ms;
            if (ms) slowest = std::min(slowest, double(count) * 1000.0 / double(ms));
            game_ticks = std::max(game_ticks, double(count));
        }
        std::vector<u32> latencies;
        for (const peer_process &relay : relays) {
            for (const std::string &line : lines_starting(log_lines(relay), "pair ")) {
                const double seconds = double(field(line, "ms")) / 1000.0;
                if (seconds <= 0) continue;
                sent += double(field(line, "up")) / seconds;
                received += double(field(line, "down")) / seconds;
                most_received = std::max(most_received, double(field(line, "down")) / seconds);
            }
            for (const std::string &line : lines_starting(log_lines(relay), "relay-latency-us")) {
                std::istringstream words(line.substr(16));
                for (u32 sample; words >> sample;) latencies.push_back(sample);
            }
        }
        if (!all_ended) state.SkipWithError("a seat did not play the game to its end");
        const double joiners = double(seats - 1);
        state.counters["seats"] = seats;
        state.counters["game_ticks"] = game_ticks;
        state.counters["sent_bytes_per_s"] = sent / joiners;
        state.counters["received_bytes_per_s"] = received / joiners;
        state.counters["most_received_bytes_per_s"] = most_received;
        state.counters["relay_median_ms"] = percentile(latencies, 0.5);
        state.counters["relay_p99_ms"] = percentile(latencies, 0.99);
        state.counters["relay_samples"] = double(latencies.size());
        state.counters["slowest_ticks_per_s"] = slowest < 1e9 ? slowest : 0;
        state.counters["real_time_ratio"] = slowest < 1e9 ? slowest / 30.0 : 0;
    }
}

}  // namespace

BENCHMARK(sixteen_players_play_a_network_game)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK_MAIN();
