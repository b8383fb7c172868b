/*
 * Keeps one browser for games on the local network and files its reports in the lobby's game
 * table. start_lan_browser sets up the protocols once, makes a configuration and starts the
 * enumeration with lan_browser_callback and the table as its context. poll_lan_browser then drives
 * it; the callback adds, updates or frees entries and marks the change that the next poll returns.
 * Turning the browser off disposes of the configuration, while a restart keeps it. parse_ipv4_text
 * stands apart and shares no state.
 */
#include "net/lan_browser.h"

#include "foundation/errors.h"
#include "net/game_records.h"
#include "net/metaserver_lobby.h"
#include "net/networking_preferences.h"
#include "net/transport.h"

#include <cstring>

namespace {

constexpr u32 GAME_CODE = 0x6B657374;  // 'kest'

struct {
    bool initialised = false;
    bool browsing = false;
    protocol_config config = 0;
    // Raised by the callback and taken down by poll_lan_browser, so several reports between two
    // polls count as one change.
    bool changed = false;
} browser;

// The version word tells a local game from a finder's, so an equal game_identifier on another
// entry is not mistaken for this host's.
bool is_local_network_entry(const lobby_game_entry &entry)
{
    return entry.state != LOBBY_FREE_ENTRY &&
           entry.record.parameters.head.parameter_words_32[1] == LOCAL_NETWORK_GAME_VERSION;
}

void free_entry(lobby_game_entry &entry)
{
    std::memset(&entry, 0, sizeof entry);
    // Zero marks an entry in use here, so the cleared record still has to be given the free state.
    entry.state = LOBBY_FREE_ENTRY;
}

void fill_local_network_record(network_game_record *record, const lan_game_item *host)
{
    std::memset(record, 0, sizeof *record);
    record->game_identifier = host->address;
    record->host_address = host->address;
    record->parameters.head.parameter_words_32[1] = LOCAL_NETWORK_GAME_VERSION;
    // Games are joined on the game port whatever the reply said.
    record->port = game_port();
    if (host->name) {
        size_t n = strnlen(host->name, sizeof record->name - 1);
        std::memcpy(record->name, host->name, n);
    }
}

}  // namespace

void lan_browser_callback(void *context, i32 event, const lan_game_item *host)
{
    auto *table = static_cast<lobby_game_entry *>(context);
    browser.changed = true;
    if (!table) return;
    switch (event) {
    case LAN_GAME_APPEARED: {
        if (!host) return;
        lobby_game_entry *slot = nullptr;
        // A known host reuses its entry, so a repeated report makes no duplicate. A free entry is
        // looked for after that, and with a full table the host is left out.
        for (i32 i = 0; i < LOBBY_GAME_LIMIT && !slot; i++)
            if (is_local_network_entry(table[i]) && table[i].record.game_identifier == host->address) slot = &table[i];
        for (i32 i = 0; i < LOBBY_GAME_LIMIT && !slot; i++)
            if (table[i].state == LOBBY_FREE_ENTRY) slot = &table[i];
        if (!slot) return;
        slot->state = 0;
        slot->zero = 0;
        fill_local_network_record(&slot->record, host);
        break;
    }
    case LAN_GAME_GONE:
        if (!host) return;
        for (i32 i = 0; i < LOBBY_GAME_LIMIT; i++)
            if (is_local_network_entry(table[i]) && table[i].record.game_identifier == host->address) free_entry(table[i]);
        break;
    case LAN_ENUMERATION_STARTED:
        for (i32 i = 0; i < LOBBY_GAME_LIMIT; i++) free_entry(table[i]);
        break;
    default: return;
    }
    if (table == get_lobby_game_table()) mark_lobby_games_changed();
}

bool start_lan_browser()
{
    if (browser.browsing) return true;
    if (!browser.initialised) {
        initialize_protocols();
        browser.initialised = true;
    }
    if (!browser.config) {
        protocol_config config = 0;
        i32 error = protocol_create_config(INET_MODULE_TYPE, GAME_CODE, "Local network games", nullptr, &config);
        if (error != 0) {
            debug_trace("Err %d on ProtocolCreateConfig!", int(error));
            return false;
        }
        inet_set_config_port(config, game_port());
        browser.config = config;
    }
    i32 error = inet_start_enumeration(browser.config, lan_browser_callback, get_lobby_game_table());
    if (error != 0) {
        debug_trace("Err %d on starting the local-network enumeration", int(error));
        // Dropping the configuration lets the next try build one with the game port of that
        // moment.
        protocol_dispose_config(browser.config);
        browser.config = 0;
        return false;
    }
    browser.browsing = true;
    return true;
}

bool poll_lan_browser()
{
    // Polling while off starts the browser again, so whoever turned it off must also stop polling.
    if (!browser.browsing && !start_lan_browser()) return false;
    inet_idle_enumeration(browser.config);
    bool changed = browser.changed;
    browser.changed = false;
    return changed;
}

void set_lan_browser(bool on)
{
    if (on) {
        start_lan_browser();
        return;
    }
    if (browser.config) {
        if (browser.browsing) inet_end_enumeration(browser.config);
        protocol_dispose_config(browser.config);
    }
    browser.config = 0;
    browser.browsing = false;
}

void restart_lan_browser()
{
    if (!browser.browsing) return;
    inet_end_enumeration(browser.config);
    browser.browsing = false;
    start_lan_browser();
}

bool lan_browser_active() { return browser.browsing; }

bool parse_ipv4_text(const char *text, u32 *address)
{
    if (!text) return false;
    u32 value = 0;
    i32 parts = 0;
    const char *at = text;
    for (;;) {
        i32 digits = 0;
        u32 part = 0;
        while (*at >= '0' && *at <= '9') {
            // More than three digits can only be above 255 or padded: neither is an address.
            if (++digits > 3) return false;
            part = part * 10 + u32(*at - '0');
            at++;
        }
        if (digits == 0 || part > 255) return false;
        value = (value << 8) | part;
        parts++;
        if (*at == 0) break;
        if (*at != '.' || parts == 4) return false;
        at++;
    }
    if (parts != 4) return false;
    if (address) *address = value;
    return true;
}
