// What kest_finder keeps between runs: accounts, their buddies, their last
// player data, their four info texts and the addresses they last logged in
// from, in one SQLite file (or in memory).
// A password is kept as the 16 bytes the login compares: the text, a NUL and
// '#' to the end. The login protects nothing, so the file is the server
// user's alone (mode 0600).
#pragma once

#include <string>
#include <vector>

#include "platform/basic_types.h"

struct finder_store;

// path "" keeps everything in memory. NULL, with a reason, on failure.
finder_store *open_finder_store(const std::string &path, std::string *error);
void close_finder_store(finder_store *store);

enum : i32 {
    FINDER_ACCOUNT_EXISTS = -1,
    FINDER_ACCOUNT_BAD_NAME = -2,      // empty or 32 characters or more
    FINDER_ACCOUNT_BAD_PASSWORD = -3,  // empty or 16 characters or more
    FINDER_STORE_FAILED = -4,
};
// The new account's player id (above 0) or one of the codes above.
i32 add_finder_account(finder_store *store, const char *name, const char *password);

struct finder_account {
    u32 id;
    char name[32];
    u8 password[16];
};
bool find_finder_account(finder_store *store, const char *name, finder_account *account);
bool find_finder_account_by_id(finder_store *store, u32 id, finder_account *account);

bool save_finder_player_data(finder_store *store, u32 id, const u8 *data, i32 length);
std::vector<u8> load_finder_player_data(finder_store *store, u32 id);
bool save_finder_info_texts(finder_store *store, u32 id, const std::string texts[4]);
// Empty texts when none were saved.
void load_finder_info_texts(finder_store *store, u32 id, std::string texts[4]);

bool set_finder_buddy(finder_store *store, u32 id, u32 buddy, bool add);
// In the order they were added.
std::vector<u32> finder_buddies(finder_store *store, u32 id);

// The addresses an account logged in from, the latest kept of them: a
// stranger's guesses at its name never refuse its owner there.
bool note_finder_login_address(finder_store *store, u32 id, u32 address, i32 kept);
bool finder_account_logged_in_from(finder_store *store, u32 id, u32 address);
