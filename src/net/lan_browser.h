// The local-network game browser: the transport's enumeration of games on the
// local network, turned into 'LANG' records in the lobby's game table, where
// the game list shows them beside the game finder's.
#pragma once

#include "platform/basic_types.h"

struct lan_game_item;

// True when browsing (the transport is set up once; the enumeration probes
// for games of this program on the game port, game_port()).
bool start_lan_browser();
// Starts the browser when needed, lets the enumeration run once and returns
// (and clears) whether the table changed; false when it cannot browse.
bool poll_lan_browser();
// On starts the browser; off ends the enumeration and drops its configuration.
void set_lan_browser(bool on);
// A browser that is on starts its enumeration over (the table is emptied and
// every game still answering is reported again); one that is off stays off.
void restart_lan_browser();
bool lan_browser_active();
// The enumeration's reports. context is the lobby's game table (50 entries).
// 1 a host found (a known host's entry is updated), 2 a host gone (only a
// local-network entry with that address is freed), 3 the list restarted.
void lan_browser_callback(void *context, i32 event, const lan_game_item *host);
// A dotted address of exactly four parts of digits, each at most 255.
bool parse_ipv4_text(const char *text, u32 *address);
