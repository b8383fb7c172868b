// The post-game statistics controls: the graph of a statistic over the game's
// time ('cgrf'), the table of statistics rows on the list control ('cstt')
// and the column header above them ('ched').
#pragma once

#include "platform/basic_types.h"

#include <cstdint>

struct bitmap;
struct dialog;
struct rectangle;

// Statistic kinds: 0 the spare counter, 1 damage dealt, 2 kills, 3 units,
// 4 net damage. Tables know kind 0 (players) and 1 (teams).
constexpr i16 STATISTICS_KIND_COUNT = 5;
constexpr i16 STATISTICS_GRAPH_MARGIN = 18;  // rows above the graph, for the header
constexpr i16 STATISTICS_TABLE_ROW_HEIGHT = 21;

bool is_statistics_graph_kind_available(i16 kind);
bool is_statistics_table_kind_available(i16 kind);

uintptr_t statistics_graph_control_proc(i16 message, dialog *window, i16 item, void *data);
// -1 for an item that is not a graph.
i16 get_statistics_graph_kind(dialog *window, i16 item);
void set_statistics_graph_kind(dialog *window, i16 item, i16 kind);

uintptr_t statistics_table_control_proc(i16 message, dialog *window, i16 item, void *data);
// -1 for an item that is not a table.
i16 get_statistics_table_kind(dialog *window, i16 item);
void set_statistics_table_kind(dialog *window, i16 item, i16 kind);

uintptr_t statistics_header_control_proc(i16 message, dialog *window, i16 item, void *data);
void set_statistics_header(dialog *window, i16 item, i16 kind, bool graph_view);

// The graph as the control draws it, into any rectangle (also the benchmark's).
void draw_statistics_graph(bitmap *target, const rectangle *area, i16 kind);
