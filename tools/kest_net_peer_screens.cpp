// The network peer's mode that needs the game's screens: kest_net_peer
// without a presentation plays every other mode.
//
//   kest_net_peer_screens gather --host|--join ADDRESS:PORT --manifest KIT --folder DIR [--seat S] [--port-file PATH]
//                                [--script STEPS] [--setup PATH] [--port N] [--game-code CODE] [--linger-ms MS]
//                                [--password P] [--step-limit-ms MS]
//
// Mode "gather" sits in the real gathering screen on the kit's lobby dialogs
// ('nema' in lobby slot 0, 'plli' in 9, and 'neop' for the host or 'gasa' for
// a joiner in 10), with the real library and networking layer. STEPS, split
// by ';', are done in order, each once the one before is done: hits
// ("chat TEXT", "ready", "team ID" to join player ID's team, "leave-team",
// "close", "name TEXT", "password TEXT" and "option N" on the host's set-up pane, "start",
// "leave"), "quit" (the process vanishes), "sleep MS" and waits ("players N",
// "wait-ready ID 0|1", "wait-team ID TEAM", "wait-chat TEXT", "wait-name TEXT",
// "wait-file PATH": the test made that file, so the step ends on its event).
// It logs what it sees: "chat SENDER: TEXT", "ready label TEXT", "players
// ID:TEAM:READY:CLOSED ...", "flags ID:FLAGS ...", "name TEXT" and, on the host, "description sent"; at the
// end "ended started=0|1", and with --setup the game setup's bytes. The host
// listens on --port (default any) under --game-code (default 'kpee'; 'kest'
// makes its gathering visible to the game's local-network browser) with the
// game name "Gathering". --linger-ms keeps the network game open that long
// after the screen ends, before leaving it. A joiner gives --password (default
// none) when it joins. A wait that is not done within --step-limit-ms (default
// 60000) ends the process with status 1 and "failed: step ACTION ARGUMENT not
// done within MS ms": a test sees the step it missed instead of hanging.
//
#include "game/game_hooks.h"
#include "net_peer/peer.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    // The gathering screen runs as in the game, with the game's hooks.
    register_game_hooks();
    if (argc < 2 || std::strcmp(argv[1], "gather") != 0) {
        std::fprintf(stderr, "usage: kest_net_peer_screens gather [options]\n");
        return 1;
    }
    return net_peer::gather_main(argc, argv);
}
