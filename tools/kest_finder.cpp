// kest_finder: the game-finder server players log in to, meet in rooms and
// publish their games through.
//   kest_finder [--port N] [--rooms N] [--room-limit N] [--store FILE] [--address A.B.C.D]
//               [--waiting-limit N] [--waiting-per-address N]
//   kest_finder account add NAME PASSWORD [--store FILE]
// The login is the game's own and protects nothing: a password used here
// should be used nowhere else. Accounts can be added while the server runs.
// The server lifts its limit of open descriptors to the hard limit and holds
// as many connections as that leaves room for (about one per player).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "finder/finder_server.h"
#include "finder/finder_store.h"
#include "platform/stop_signals.h"

namespace {

void usage()
{
    std::fprintf(stderr,
                 "usage: kest_finder [--port N] [--rooms N] [--room-limit N] [--store FILE] [--address A.B.C.D]\n"
                 "                   [--waiting-limit N] [--waiting-per-address N]\n"
                 "       kest_finder account add NAME PASSWORD [--store FILE]\n");
}

// The whole text must be a decimal number: strtol leaves end at the first character it cannot use,
// so "80x" stops at the x and fails, and an empty text leaves end at its start. A number too big
// for a long comes back as the nearest limit of long, which the range check refuses if the bounds
// lie inside it. *value is written even when the result is false.
bool parse_number(const char *text, long minimum, long maximum, long *value)
{
    char *end = nullptr;
    *value = std::strtol(text, &end, 10);
    return end != text && *end == 0 && *value >= minimum && *value <= maximum;
}

bool parse_address(const char *text, u32 *address)
{
    unsigned parts[4];
    char extra;
    if (std::sscanf(text, "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &extra) != 4) return false;
    *address = 0;
    for (unsigned part : parts) {
        if (part > 255) return false;
        *address = *address << 8 | part;
    }
    return true;
}

int add_account(const std::string &store_path, const char *name, const char *password)
{
    std::string error;
    finder_store *store = open_finder_store(store_path, &error);
    if (!store) {
        std::fprintf(stderr, "kest_finder: %s\n", error.c_str());
        return 1;
    }
    const i32 result = add_finder_account(store, name, password);
    // The result is a plain number, so the store can be closed here once for all the returns
    // below.
    close_finder_store(store);
    switch (result) {
    case FINDER_ACCOUNT_EXISTS: std::fprintf(stderr, "kest_finder: the account %s exists\n", name); return 1;
    case FINDER_ACCOUNT_BAD_NAME: std::fprintf(stderr, "kest_finder: a name has 1 to 31 characters\n"); return 1;
    case FINDER_ACCOUNT_BAD_PASSWORD:
        std::fprintf(stderr, "kest_finder: a password has 1 to 15 characters\n");
        return 1;
    case FINDER_STORE_FAILED: std::fprintf(stderr, "kest_finder: the store could not be written\n"); return 1;
    // Whatever is not one of the error codes is the new player's id.
    default: std::printf("account %s player %d\n", name, result); return 0;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    finder_options options;
    options.store = "finder.db";
    // Words are only collected here and acted on after the loop, so --store works before or after
    // "account add NAME PASSWORD".
    std::string words[4];
    int word_count = 0;
    for (int index = 1; index < argc; index++) {
        const std::string option = argv[index];
        // True unless the argument begins with "--"; a name or password that does is therefore
        // read as an option.
        if (option.rfind("--", 0) != 0) {
            if (word_count == 4) {
                usage();
                return 1;
            }
            words[word_count++] = option;
            continue;
        }
        if (index + 1 >= argc) {
            std::fprintf(stderr, "kest_finder: %s needs a value\n", option.c_str());
            return 1;
        }
        const char *value = argv[++index];
        long number = 0;
        bool good = true;
        // The comma makes two steps: good takes the parse result, then the number is stored
        // whether good or not. A bad one is never used, because the check below ends the program.
        // The highest port taken is 65407.
        if (option == "--port") good = parse_number(value, 0, 65535 - 128, &number), options.port = u16(number);
        else if (option == "--rooms") good = parse_number(value, 1, FINDER_ROOM_MAXIMUM, &number), options.rooms = i32(number);
        else if (option == "--room-limit")
            good = parse_number(value, 1, FINDER_ROOM_PLAYER_MAXIMUM, &number), options.room_limit = i32(number);
        else if (option == "--store") options.store = value;
        else if (option == "--address") good = parse_address(value, &options.address);
        else if (option == "--waiting-limit")
            good = parse_number(value, 1, 1 << 20, &number), options.waiting_limit = i32(number);
        else if (option == "--waiting-per-address")
            good = parse_number(value, 1, 1 << 20, &number), options.waiting_per_address_limit = i32(number);
        else good = false;
        if (!good) {
            std::fprintf(stderr, "kest_finder: bad option %s %s\n", option.c_str(), value);
            usage();
            return 1;
        }
    }
    if (word_count) {
        if (word_count == 4 && words[0] == "account" && words[1] == "add")
            return add_account(options.store, words[2].c_str(), words[3].c_str());
        usage();
        return 1;
    }

    std::string error;
    finder_server *server = start_finder_server(options, &error);
    if (!server) {
        std::fprintf(stderr, "kest_finder: %s\n", error.c_str());
        return 1;
    }
    set_finder_log([](const char *line) { std::fprintf(stderr, "kest_finder: %s\n", line); });
    // Handlers go in before the ready line, so a stop signal sent as soon as that line is read
    // already ends the loop below in an orderly way.
    install_stop_signal_handlers();
    for (i32 room = 0; room < options.rooms; room++)
        std::fprintf(stderr, "kest_finder: room %d on port %u\n", room, finder_room_port(server, room));
    std::printf("ready %u\n", finder_login_port(server));
    // Output to a pipe is buffered, and the loop below could otherwise keep the ready line from
    // its reader until exit.
    std::fflush(stdout);
    while (!stop_signal_received()) run_finder_server_pass(server, 200);
    std::fprintf(stderr, "kest_finder: stopped by %s\n", stop_signal_name(stop_signal_received()));
    stop_finder_server(server);
    return 0;
}
