/*
 * Keeps accounts, their player data, info texts, buddy lists and recent login addresses in one
 * SQLite database, on disk or in memory. open_finder_store sets up the connection and its tables;
 * the calls after it take that store until close_finder_store frees it. A call wraps its SQL in a
 * statement, which borrows a prepared handle from the store's cache, binds the values and steps
 * it. Failures come back as false, an empty result or a negative-case code, so for lookups a
 * missing row and a failed query look the same.
 */
#include "finder/finder_store.h"

#include <sqlite3.h>

#include <cstring>
#include <map>

#include "net/key_exchange.h"
#include "platform/platform_files.h"

// Owns the connection and the prepared handles, keyed by their SQL text. The handles belong to
// this connection and must be finalized before it closes.
struct finder_store {
    sqlite3 *database = nullptr;
    // Prepared once: the server asks the same few questions at every login.
    std::map<std::string, sqlite3_stmt *> statements;
};

namespace {

// Another process writes for milliseconds at a time (an account, a player's
// data); many of them at once queue up behind one another.
constexpr int finder_store_busy_wait = 10000;

// Runs at every open, hence IF NOT EXISTS. AUTOINCREMENT keeps the id of a deleted account from
// being given out again, and UNIQUE also guards against two processes adding the same name. The
// added and seen columns hold counters that give an order, not times.
const char *const schema =
    "CREATE TABLE IF NOT EXISTS accounts ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL UNIQUE,"
    " password BLOB NOT NULL,"
    " player_data BLOB NOT NULL DEFAULT x'',"
    " info_1 TEXT NOT NULL DEFAULT '', info_2 TEXT NOT NULL DEFAULT '',"
    " info_3 TEXT NOT NULL DEFAULT '', info_4 TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS buddies ("
    " account INTEGER NOT NULL, buddy INTEGER NOT NULL, added INTEGER NOT NULL,"
    " PRIMARY KEY (account, buddy));"
    "CREATE TABLE IF NOT EXISTS login_addresses ("
    " account INTEGER NOT NULL, address INTEGER NOT NULL, seen INTEGER NOT NULL,"
    " PRIMARY KEY (account, address));";

// One of the store's prepared statements, reset and unbound when it leaves scope.
struct statement {
    sqlite3_stmt *handle = nullptr;
    // Looks the SQL up by its text and prepares it on first use. A failed prepare leaves handle
    // null and caches nothing, so the next call tries again; callers must test handle before
    // binding. Two live statements with the same text would share one handle and disturb each
    // other.
    statement(finder_store *store, const char *text)
    {
        auto found = store->statements.find(text);
        if (found != store->statements.end()) {
            handle = found->second;
            return;
        }
        if (sqlite3_prepare_v3(store->database, text, -1, SQLITE_PREPARE_PERSISTENT, &handle, nullptr) != SQLITE_OK) {
            sqlite3_finalize(handle);
            handle = nullptr;
            return;
        }
        store->statements[text] = handle;
    }
    // Most lookups stop at their first row, which leaves the query open and holding its read lock
    // until the reset. The reset keeps bound values, so they are cleared separately. The handle
    // itself stays in the cache.
    ~statement()
    {
        if (!handle) return;
        sqlite3_reset(handle);
        sqlite3_clear_bindings(handle);
    }
    statement(const statement &) = delete;
    statement &operator=(const statement &) = delete;
};

// Expects the columns id, name, password in that order. Everything is checked before the first
// copy, so a refused row leaves account untouched: the id must fit a positive i32, the name its
// array with the terminator, and the password must be exactly 16 bytes.
bool read_account(sqlite3_stmt *row, finder_account *account)
{
    const sqlite3_int64 id = sqlite3_column_int64(row, 0);
    const char *name = reinterpret_cast<const char *>(sqlite3_column_text(row, 1));
    const void *password = sqlite3_column_blob(row, 2);
    if (id <= 0 || id > 0x7FFFFFFF || !name || std::strlen(name) >= sizeof account->name ||
        sqlite3_column_bytes(row, 2) != 16 || !password)
        return false;
    // The column pointers last only until the next step or reset, so the values are copied out
    // here.
    account->id = u32(id);
    std::strcpy(account->name, name);
    std::memcpy(account->password, password, 16);
    return true;
}

}  // namespace

finder_store *open_finder_store(const std::string &path, std::string *error)
{
    // Comes before sqlite3_open, so the file's access is already narrowed when the first account
    // data is written.
    if (!path.empty() && !platform_restrict_file_to_owner(path.c_str())) {
        *error = "cannot create " + path + " readable by this user alone";
        return nullptr;
    }
    finder_store *store = new finder_store;
    // The wait for another process's lock comes before the first statement:
    // the schema itself reads the file, which the running server, an
    // `account add` beside it or the recovery after a crash may hold.
    const bool opened = sqlite3_open(path.empty() ? ":memory:" : path.c_str(), &store->database) == SQLITE_OK;
    if (store->database) sqlite3_busy_timeout(store->database, finder_store_busy_wait);
    if (!opened || sqlite3_exec(store->database, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        *error = std::string("cannot open the store: ") +
                 (store->database ? sqlite3_errmsg(store->database) : "out of memory");
        // The error text is copied first because sqlite3_errmsg points into the connection. A
        // failed sqlite3_open can still hand back a connection, which has to be closed too.
        close_finder_store(store);
        return nullptr;
    }
    // The server writes at logins and when players change their data: with a
    // write-ahead log a commit is an append, not a wait for the disk. A crash
    // of the server loses nothing; a power cut may lose the last changes.
    if (!path.empty()) {
        sqlite3_exec(store->database, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_exec(store->database, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    }
    return store;
}

void close_finder_store(finder_store *store)
{
    if (!store) return;
    // sqlite3_close refuses a connection that still has unfinalized statements and would leave it
    // open.
    for (auto &entry : store->statements) sqlite3_finalize(entry.second);
    sqlite3_close(store->database);
    delete store;
}

// Returns the new account's id, or one of the failure codes.
i32 add_finder_account(finder_store *store, const char *name, const char *password)
{
    // strnlen stops at its bound: a name of 31 bytes gives 31 and passes, one of 32 or of 500
    // gives 32 and is refused.
    const std::size_t name_length = strnlen(name, 32), password_length = strnlen(password, 16);
    if (name_length == 0 || name_length >= 32) return FINDER_ACCOUNT_BAD_NAME;
    if (password_length == 0 || password_length > PASSWORD_MAXIMUM_LENGTH) return FINDER_ACCOUNT_BAD_PASSWORD;
    finder_account existing;
    // Gives the common duplicate its own code. If another process adds the name after this check,
    // the UNIQUE column makes the insert fail and the result is FINDER_STORE_FAILED.
    if (find_finder_account(store, name, &existing)) return FINDER_ACCOUNT_EXISTS;
    u8 work[16];
    const u8 no_key[PASSWORD_SCRAMBLE_KEY_SIZE] = {};
    scramble_password(password, no_key, work, PASSWORD_PLAIN);
    statement insert(store, "INSERT INTO accounts (name, password) VALUES (?, ?)");
    if (!insert.handle) return FINDER_STORE_FAILED;
    sqlite3_bind_text(insert.handle, 1, name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert.handle, 2, work, 16, SQLITE_TRANSIENT);
    if (sqlite3_step(insert.handle) != SQLITE_DONE) return FINDER_STORE_FAILED;
    // The last row id is kept per connection, so an insert by another process does not change it.
    const sqlite3_int64 id = sqlite3_last_insert_rowid(store->database);
    return id > 0 && id <= 0x7FFFFFFF ? i32(id) : FINDER_STORE_FAILED;
}

// Names match by exact bytes, upper and lower case apart. On false, account is left as it was.
bool find_finder_account(finder_store *store, const char *name, finder_account *account)
{
    statement query(store, "SELECT id, name, password FROM accounts WHERE name = ?");
    if (!query.handle) return false;
    sqlite3_bind_text(query.handle, 1, name, -1, SQLITE_TRANSIENT);
    return sqlite3_step(query.handle) == SQLITE_ROW && read_account(query.handle, account);
}

bool find_finder_account_by_id(finder_store *store, u32 id, finder_account *account)
{
    statement query(store, "SELECT id, name, password FROM accounts WHERE id = ?");
    if (!query.handle) return false;
    sqlite3_bind_int64(query.handle, 1, id);
    return sqlite3_step(query.handle) == SQLITE_ROW && read_account(query.handle, account);
}

bool save_finder_player_data(finder_store *store, u32 id, const u8 *data, i32 length)
{
    // IS NOT skips the write when the stored bytes are already the same. True means the statement
    // ran, not that a row changed: an unknown id gives true as well.
    statement update(store, "UPDATE accounts SET player_data = ?1 WHERE id = ?2 AND player_data IS NOT ?1");
    if (!update.handle || length < 0) return false;
    // A null pointer would bind NULL, which the NOT NULL column rejects, so a length of 0 passes a
    // non-null pointer and stores an empty blob.
    sqlite3_bind_blob(update.handle, 1, length ? static_cast<const void *>(data) : "", length, SQLITE_TRANSIENT);
    sqlite3_bind_int64(update.handle, 2, id);
    return sqlite3_step(update.handle) == SQLITE_DONE;
}

std::vector<u8> load_finder_player_data(finder_store *store, u32 id)
{
    statement query(store, "SELECT player_data FROM accounts WHERE id = ?");
    if (!query.handle) return {};
    sqlite3_bind_int64(query.handle, 1, id);
    if (sqlite3_step(query.handle) != SQLITE_ROW) return {};
    const u8 *data = static_cast<const u8 *>(sqlite3_column_blob(query.handle, 0));
    const i32 length = sqlite3_column_bytes(query.handle, 0);
    // SQLite returns a null pointer for an empty blob, so that case becomes an empty vector.
    return data && length > 0 ? std::vector<u8>(data, data + length) : std::vector<u8>();
}

bool save_finder_info_texts(finder_store *store, u32 id, const std::string texts[4])
{
    statement update(store,
                     "UPDATE accounts SET info_1 = ?, info_2 = ?, info_3 = ?, info_4 = ? WHERE id = ?");
    if (!update.handle) return false;
    // Parameters count from 1, while result columns, as in load_finder_info_texts, count from 0.
    for (i32 i = 0; i < 4; i++) sqlite3_bind_text(update.handle, i + 1, texts[i].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(update.handle, 5, id);
    return sqlite3_step(update.handle) == SQLITE_DONE;
}

void load_finder_info_texts(finder_store *store, u32 id, std::string texts[4])
{
    // Cleared first, so every early return leaves four empty texts and not the caller's old ones.
    for (i32 i = 0; i < 4; i++) texts[i].clear();
    statement query(store, "SELECT info_1, info_2, info_3, info_4 FROM accounts WHERE id = ?");
    if (!query.handle) return;
    sqlite3_bind_int64(query.handle, 1, id);
    if (sqlite3_step(query.handle) != SQLITE_ROW) return;
    for (i32 i = 0; i < 4; i++) {
        const char *text = reinterpret_cast<const char *>(sqlite3_column_text(query.handle, i));
        if (text) texts[i] = text;
    }
}

bool set_finder_buddy(finder_store *store, u32 id, u32 buddy, bool add)
{
    // A new buddy gets the highest added in the whole table plus one: after 1, 2 and 3 comes 4.
    // Adding a buddy already listed changes nothing and keeps its place; removing and adding it
    // again moves it to the end. Removing one that is not listed still succeeds.
    statement change(store, add ? "INSERT OR IGNORE INTO buddies (account, buddy, added) VALUES "
                                            "(?, ?, (SELECT COALESCE(MAX(added), 0) + 1 FROM buddies))"
                                          : "DELETE FROM buddies WHERE account = ? AND buddy = ?");
    if (!change.handle) return false;
    sqlite3_bind_int64(change.handle, 1, id);
    sqlite3_bind_int64(change.handle, 2, buddy);
    return sqlite3_step(change.handle) == SQLITE_DONE;
}

std::vector<u32> finder_buddies(finder_store *store, u32 id)
{
    std::vector<u32> buddies;
    // Oldest entry first, by the counter set in set_finder_buddy.
    statement query(store, "SELECT buddy FROM buddies WHERE account = ? ORDER BY added");
    if (!query.handle) return buddies;
    sqlite3_bind_int64(query.handle, 1, id);
    while (sqlite3_step(query.handle) == SQLITE_ROW) buddies.push_back(u32(sqlite3_column_int64(query.handle, 0)));
    return buddies;
}

// Marks address as the account's latest, then drops all but the newest kept. The two statements
// commit separately, so false from the second leaves the address noted and the older ones in
// place.
bool note_finder_login_address(finder_store *store, u32 id, u32 address, i32 kept)
{
    {
        statement note(store, "INSERT INTO login_addresses (account, address, seen) VALUES "
                              "(?1, ?2, (SELECT COALESCE(MAX(seen), 0) + 1 FROM login_addresses WHERE account = ?1)) "
                              "ON CONFLICT (account, address) DO UPDATE SET seen = excluded.seen");
        if (!note.handle) return false;
        sqlite3_bind_int64(note.handle, 1, id);
        sqlite3_bind_int64(note.handle, 2, address);
        if (sqlite3_step(note.handle) != SQLITE_DONE) return false;
    }
    // OFFSET finds the newest row past the kept ones. With kept 2 and addresses A, B, C seen at 1,
    // 2, 3, a login from A makes it 4; the order is 4, 3, 2, the offset lands on 2 and B goes.
    // With no more than kept rows the subquery is NULL, the comparison is not true and nothing is
    // deleted.
    statement prune(store, "DELETE FROM login_addresses WHERE account = ?1 AND seen <= (SELECT seen FROM "
                           "login_addresses WHERE account = ?1 ORDER BY seen DESC LIMIT 1 OFFSET ?2)");
    if (!prune.handle) return false;
    sqlite3_bind_int64(prune.handle, 1, id);
    sqlite3_bind_int64(prune.handle, 2, kept);
    return sqlite3_step(prune.handle) == SQLITE_DONE;
}

bool finder_account_logged_in_from(finder_store *store, u32 id, u32 address)
{
    statement query(store, "SELECT 1 FROM login_addresses WHERE account = ? AND address = ?");
    if (!query.handle) return false;
    sqlite3_bind_int64(query.handle, 1, id);
    // Bound as 64 bits, as in note_finder_login_address, so an address above 0x7FFFFFFF stays
    // positive and matches the stored one.
    sqlite3_bind_int64(query.handle, 2, address);
    return sqlite3_step(query.handle) == SQLITE_ROW;
}
