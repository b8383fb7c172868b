// A headless network player for tests and for trying the network by hand.
//
//   kest_net_peer library --host [--port N] [--port-file PATH] [--password P] [--name NAME] [--game-code CODE]
//                         [--send-after-players N] [--send DEST:TEXT] [--clock] [--run-ms MS]
//   kest_net_peer library --join ADDRESS:PORT [--name NAME] [--password P]
//                         [--send-after-players N] [--send DEST:TEXT] [--commands N] [--run-ms MS]
//   either side: [--repeat N] [--until-chats N] [--stop-file PATH]
//   a host also: [--until-alone]; a joiner also: [--until-commands-back]
//
//   kest_net_peer finder --server HOST:PORT --user NAME --password P [--say TEXT] [--say-after-players N]
//                        [--tell NAME:TEXT] [--host-game] [--join-game] [--withdraw-after MS] [--run-ms MS]
//                        [--buddy ID] [--withdraw-after-players N] [--stop-file PATH]
//   kest_net_peer finder --play --host-game|--join-game --server HOST:PORT --user NAME --password P
//                        [--say TEXT] [--say-after-players N] [--say-after-chat TEXT] [--linger-ms MS]
//                        and the options of mode play
//
// With --play, finder mode logs in once its game folder is ready, then plays
// one game as mode play does: --host-game hosts it on the game port (as the
// game's, KEST_GAME_PORT or 3453; --port says otherwise) and publishes it in
// the room; --join-game waits for the first game listed and joins it.
// --say-after-chat holds the seat's line until a room chat line holding TEXT
// is heard. After the game the host withdraws it
// and the seat stays in the lobby --linger-ms (default 3000), logging what it
// sees ("back in the lobby players=N games=N", "players N", "player id=ID
// name=NAME"). Exit status as mode play's.
//
// Mode "library" hosts or joins through the real networking library, sends its
// scripted chat packets once it knows N players (DEST is a player identifier,
// 254 the host, 255 everyone), and logs every packet and event on standard
// output, one line each. With --repeat the scripted packets go out N times, one
// round per pass of the loop, which makes steady traffic. It leaves after --run-ms (default 3000) and exits 0
// when it was accepted (or hosted), 2 when refused, 1 on any other failure.
// Ends on what was seen rather than on the time, which a busy machine
// stretches, with --run-ms as the limit: --until-chats N leaves once N chat
// packets came; a host with --until-alone leaves once the players it waited
// for (--send-after-players) have come and all gone again; a joiner with
// --until-commands-back leaves once its --commands came back stamped. A clock
// host whose loop missed a whole tick of the network clock (the process was
// not run meanwhile) logs "late from=T to=T", the clock at its two passes.
// In modes library and finder (without --play), --stop-file ends the peer as
// soon as PATH exists: a test that has seen what it waited for ends it then,
// and --run-ms is only the limit. A finder host with --withdraw-after-players
// withdraws its game once that many players are in it.
// The host's local-network replies carry --name; --game-code hosts under
// another four-character game code (the game's own
// 'kest' makes the host visible to the game's local-network browser).
// A host with --clock handles packets to its library as a game host does:
// it starts the network clock once it knows N players, relays commands with
// their stamps and sends keep-alives. A joiner with --commands sends N
// commands to the host's library, one every 20 ms, once it knows N players.
//
//   kest_net_peer play --host|--join ADDRESS:PORT --manifest KIT --folder DIR [--players N] [--seat S]
//                      [--port N] [--port-file PATH] [--ticks T] [--digests PATH] [--film PATH]
//                      [--barrier-ms MS] [--leave-at TICK] [--killed-at TICK] [--misbehave]
//                      [--corrupt-at TICK] [--start-delay-ms MS] [--hang-at TICK] [--map TAG] [--game-code CODE]
//                      [--join-limit-ms MS] [--end-late-ms MS]
//
// Mode "play" plays a map of the demo data set (--map: Yule Field '01yu', the
// network map, as a skirmish by default; 'ashf' the Ashford battle) as one seat of a
// network game through the game's networking layer: the host gathers until N
// players are there (no screens) and starts with configuration setting 15;
// every seat starts the game from the received description, passes the start
// barrier, gives its scripted orders through the command builders, plays
// until the time limit of T ticks ends the game, passes the end barrier and
// writes its per-tick digests and its film. --barrier-ms scales the barriers'
// limits down; --leave-at makes a joiner vanish at that tick; --misbehave makes
// a joiner send forged, malformed and replayed packets all game long, the
// networking fuzz targets' seeds among them, through the library and raw on
// its stream, and comes two seconds late to the end barrier, sending old
// packets and commands meanwhile; --corrupt-at makes a joiner break its stream's framing at that
// tick, so that the host drops it; --start-delay-ms
// makes a seat late for the start barrier, as a slow machine is;
// --end-late-ms makes a joiner that late for the end barrier; --hang-at
// makes a seat hang for 1.5 s at that tick, as a busy machine does, and then
// catch up a frame's worth of ticks at once: hung shortly before the game's
// end, it runs past the end in the frame that ends the game; --killed-at
// makes the seat (the host too) kill itself with SIGKILL at that tick;
// --join-limit-ms gives up a join the host has not answered in that time
// (the library's 30 s otherwise). A
// joiner that loses the host leaves the game at once, as its player would,
// and still writes its film and digests. Every seat is ready as it joins (and
// readies itself again when a host's change of the set-up clears it); the
// host starts once every player is ready, so the game's own gathering can
// host or join ('kest' as --game-code makes the host visible to its
// local-network browser and lets it join the game's own). Exit 0 when the
// game was played to its end and both barriers passed; 3 when a barrier
// failed, 4 when the host was lost (in the game, or in the end barrier,
// where a host drops a seat that did not answer in time), 1 on any other
// failure.
// Each mode lives in tools/net_peer/, with the part they share. The peer
// is headless: it plays the simulation alone (core/simulation_lifecycle)
// with the network behind it, and its seat logs what the game's message
// console would show from its own small console (net_peer/seat_hooks). Mode
// gather, which sits in the real gathering screen, is kest_net_peer_screens,
// which links the whole game.
#include "net_peer/peer.h"
#include "net_peer/seat_hooks.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    net_peer::register_seat_hooks();
    if (argc >= 2 && std::strcmp(argv[1], "play") == 0) return net_peer::play_main(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "finder") == 0) return net_peer::finder_mode(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "gather") == 0) {
        std::fprintf(stderr, "kest_net_peer: mode gather is kest_net_peer_screens'\n");
        return 1;
    }
    if (argc < 2 || std::strcmp(argv[1], "library") != 0) {
        std::fprintf(stderr, "usage: kest_net_peer library|finder|play [options]\n");
        return 1;
    }
    return net_peer::library_main(argc, argv);
}
