#include "world/formations.h"

#include <cstring>

#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "core/unit_orders.h"

const formation_record default_formation_record = {{4, 640, 8, 640, 4, 1024, 4, 1024, 640, 768, 384, 1536, 768,
    16384, 21845, 256, 512, 512, 768, 0}};

definition_group formation_definitions = {"formations", 'form', 1, 1, 40, nullptr, nullptr, nullptr, nullptr,
    formation_record_tag_descriptor};

namespace {

// Stored whole as one block, 648 bytes as the program always had it.
struct player_formation_table {
    u32 valid;
    formation_record records[MAXIMUM_FORMATION_PLAYERS];
    i16 names;  // the 'infn' string list
    u16 unused;
};
static_assert(sizeof(player_formation_table) == 648);

player_formation_table *player_table = nullptr;
i16 map_record_index = NONE;
u16 identifier_counter = 0;

constexpr i16 MINIMUM_UNITS_PER_ROW = 1;

// Offsets (forward a, lateral b) turned by the facing; 64 bits since tag
// data may hold any spacing.
world_point2d place(const world_point2d &centre, angle facing, i64 forward, i64 lateral)
{
    i64 c = cosine(facing), s = sine(facing);
    return {i32(centre.x + ((c * forward - s * lateral) >> TRIG_SHIFT)),
        i32(centre.y + ((c * lateral + s * forward) >> TRIG_SHIFT))};
}

// The float radii of the arc and the circle: a 64-bit numerator over the
// full-turn constant times a factor, truncated toward zero.
i64 float_quotient(i64 numerator, double factor)
{
    double divisor = factor * double(angle_two_pi);
    if (!(divisor > 0.0 || divisor < 0.0)) return 0;
    double quotient = double(numerator) / divisor;
    // Out of range would be undefined; no sane record comes near.
    if (quotient > 1e15) return i64(1e15);
    if (quotient < -1e15) return -i64(1e15);
    return i64(quotient);
}

// Rows of w units (the last row centred), each facing f.
void lay_out_rows(i32 width, i32 spacing, const world_point2d &centre, world_point2d *points, angle *facings,
    angle facing, i16 count)
{
    if (width < MINIMUM_UNITS_PER_ROW) width = MINIMUM_UNITS_PER_ROW;
    i32 placed = 0;
    for (i64 row = 0; placed < count; row++) {
        i32 in_row = count - placed < width ? count - placed : width;
        i64 lateral = -(i64(spacing) * (in_row - 1)) / 2;
        for (i32 k = 0; k < in_row; k++, placed++) {
            points[placed] = place(centre, facing, -i64(spacing) * row, lateral + i64(spacing) * k);
            facings[placed] = facing;
        }
    }
}

// Even rows of w units, odd rows of w + 1, odd rows on the half-spaced grid.
void lay_out_staggered_formation(const formation_record &record, i16, const world_point2d &centre, world_point2d *points,
    angle *facings, angle facing, i16 count)
{
    i32 width = record.words[6] < MINIMUM_UNITS_PER_ROW ? MINIMUM_UNITS_PER_ROW : record.words[6];
    i64 spacing = record.words[7];
    i32 placed = 0;
    for (i64 row = 0; placed < count; row++) {
        i32 wide = (row & 1) ? width + 1 : width;
        i32 in_row = count - placed < wide ? count - placed : wide;
        i64 lateral = -(spacing / 2) * (in_row - 1);
        if ((row & 1) && !(in_row & 1)) lateral -= spacing / 2;
        for (i32 k = 0; k < in_row; k++, placed++) {
            points[placed] = place(centre, facing, -spacing * row, lateral + spacing * k);
            facings[placed] = facing;
        }
    }
}

u32 formation_random_step(u32 *state)
{
    *state = *state * 1664525u + 1013904223u;
    return *state;
}

// Points drawn in a square around the centre from a generator seeded by the
// centre, so every machine draws the same ones; each tries to keep the
// spacing from the units before it.
void lay_out_scattered_formation(const formation_record &record, i16, const world_point2d &centre, world_point2d *points,
    angle *facings, angle facing, i16 count)
{
    i64 spacing = record.words[9];
    i64 side = spacing * (i64(isqrt(u32(count))) + 2);
    if (side < 1) side = 1;
    u32 state = u32(centre.x) ^ u32(centre.y);
    points[0] = centre;
    facings[0] = facing;
    for (i32 i = 1; i < count; i++) {
        world_point2d point = centre;
        for (i32 attempt = 0; attempt < 12; attempt++) {
            point.x = i32(centre.x - side / 2 + i64(formation_random_step(&state) % u64(side)));
            point.y = i32(centre.y - side / 2 + i64(formation_random_step(&state) % u64(side)));
            bool clear = true;
            for (i32 j = 0; j < i && clear; j++) {
                i64 dx = i64(point.x) - points[j].x, dy = i64(point.y) - points[j].y;
                clear = dx * dx + dy * dy >= spacing * spacing;
            }
            if (clear) break;
        }
        points[i] = point;
        facings[i] = facing;
    }
}

// An arc bulging toward the facing, its units facing outward from its centre.
void lay_out_arc_formation(const formation_record &record, i16 type, const world_point2d &centre,
    world_point2d *points, angle *facings, angle facing, i16 count)
{
    i64 minimum = record.words[11], spacing = record.words[12];
    i64 span = type == 6 ? record.words[13] : record.words[14];
    i64 length = spacing * (count - 1) * 65536;
    i64 radius = span > 0 ? float_quotient(length, double(span)) : minimum;
    if (radius < minimum) radius = minimum;
    if (radius < 1) radius = 1;
    i64 actual_span = float_quotient(length, double(radius));
    world_point2d arc_centre = place(centre, facing, radius, 0);
    for (i32 k = 0; k < count; k++) {
        angle g = angle(i64(facing) - actual_span / 2 + k * actual_span / (count - 1));
        points[k] = {i32(arc_centre.x - ((radius * cosine(g)) >> TRIG_SHIFT)),
            i32(arc_centre.y - ((radius * sine(g)) >> TRIG_SHIFT))};
        facings[k] = g;
    }
}

// Evenly round a circle whose circumference is the count times the spacing.
void lay_out_circle_formation(const formation_record &record, i16, const world_point2d &centre, world_point2d *points,
    angle *facings, angle facing, i16 count)
{
    i64 radius = float_quotient(i64(record.words[18]) * count, 1.0);
    if (radius < 1) radius = 1;
    for (i32 k = 0; k < count; k++) {
        angle g = angle(facing + i64(k) * 65536 / count);
        points[k] = place(centre, g, radius, 0);
        facings[k] = g;
    }
}

// Pairs of units widening backward from the apex.
void lay_out_wedge_formation(const formation_record &record, i16, const world_point2d &centre, world_point2d *points,
    angle *facings, angle facing, i16 count)
{
    i64 half = (count & 1) ? 0 : record.words[15];
    i64 lateral_step = record.words[16], depth_step = record.words[17];
    i64 rows = (count + 1) / 2;
    // The apex moves along y only, as the layout always did.
    world_point2d apex = {centre.x, i32(centre.y + ((depth_step * (rows / 2) * sine(facing)) >> TRIG_SHIFT))};
    i32 placed = 0;
    if (count & 1) {
        points[placed++] = apex;
    } else {
        points[placed++] = place(apex, facing, 0, half);
        points[placed++] = place(apex, facing, 0, -half);
    }
    for (i64 row = 1; row < rows; row++) {
        i64 lateral = lateral_step * row + half;
        points[placed++] = place(apex, facing, -depth_step * row, lateral);
        points[placed++] = place(apex, facing, -depth_step * row, -lateral);
    }
    for (i32 k = 0; k < count; k++) facings[k] = facing;
}

i32 ceiling_square_root(i32 n)
{
    i32 root = i32(isqrt(u32(n)));
    while (i64(root) * root < n) root++;
    while (root > 1 && i64(root - 1) * (root - 1) >= n) root--;
    return root;
}

// Types 0, 1 and 2 read (units per row, spacing) from words 2 × type and 2 × type + 1.
void lay_out_formation_rows(const formation_record &record, i16 type, const world_point2d &centre,
    world_point2d *points, angle *facings, angle facing, i16 count)
{
    lay_out_rows(record.words[2 * type], record.words[2 * type + 1], centre, points, facings, facing, count);
}

// A square block: as many rows as units per row.
void lay_out_square_formation(const formation_record &record, i16, const world_point2d &centre,
    world_point2d *points, angle *facings, angle facing, i16 count)
{
    lay_out_rows(ceiling_square_root(count), record.words[8], centre, points, facings, facing, count);
}

typedef void (*formation_layout_proc)(const formation_record &record, i16 type, const world_point2d &centre,
    world_point2d *points, angle *facings, angle facing, i16 count);

constexpr formation_layout_proc formation_layouts[NUMBER_OF_FORMATION_TYPES] = {
    lay_out_formation_rows, lay_out_formation_rows, lay_out_formation_rows, lay_out_staggered_formation,
    lay_out_square_formation, lay_out_scattered_formation, lay_out_arc_formation, lay_out_arc_formation,
    lay_out_wedge_formation, lay_out_circle_formation};

} // namespace

// ---- lifecycle ----

void initialize_formations()
{
    allocate_definitions(&formation_definitions);
    // The interface's start-up will take this over.
    initialize_player_formations();
}

i32 initialize_formations_for_new_map(tag formation_tag)
{
    make_definitions_valid(&formation_definitions);
    // A map without its own record uses the default, silently.
    i16 index = find_tag(formation_definitions.group_tag, formation_tag) != NONE
        ? get_definition_index(&formation_definitions, formation_tag)
        : NONE;
    map_record_index = definition_is_ready(&formation_definitions, index) ? index : NONE;
    initialize_player_formations_for_new_map();
    return 1;
}

void update_formations()
{
    const formation_record *record = &default_formation_record;
    if (map_record_index != NONE && definition_is_ready(&formation_definitions, map_record_index))
        if (auto *loaded = static_cast<const formation_record *>(get_definition(&formation_definitions, map_record_index)))
            record = loaded;
    issue_formation_settings_command(-1, record);
}

void initialize_player_formations()
{
    if (player_table) return;
    player_table = static_cast<player_formation_table *>(allocate_pointer(sizeof(player_formation_table)));
    if (!player_table) {
        report_error(error_out_of_memory, "formations", __LINE__, "couldn't allocate #%d bytes for player formations",
            i32(sizeof(player_formation_table)));
        return;
    }
    player_table->valid = 0;
    player_table->names = NONE;
}

void initialize_player_formations_for_new_map()
{
    if (!player_table) return;
    player_table->valid = 1;
    player_table->names = find_tag('stli', 'infn') != NONE ? get_string_list('infn') : NONE;
    for (formation_record &record : player_table->records) record = default_formation_record;
}

void dispose_player_formations()
{
    if (player_table) player_table->valid = 0;
}

const char *get_formation_name(i16 type)
{
    return get_string_from_list(player_table && player_table->valid ? player_table->names : NONE, type);
}

bool formation_type_valid(i16 type) { return type >= 0 && type < NUMBER_OF_FORMATION_TYPES; }

// ---- records ----

void set_player_formation(i16 player, const formation_record *record)
{
    if (!player_table || !record || player < 0 || player >= MAXIMUM_FORMATION_PLAYERS) return;
    player_table->records[player] = *record;
}

const formation_record *get_player_formation(i16 player)
{
    if (!player_table || !player_table->valid || player < 0 || player >= MAXIMUM_FORMATION_PLAYERS)
        return &default_formation_record;
    return &player_table->records[player];
}

bool formation_parameter_allowed(i16 player, i16 kind, i16 value)
{
    const formation_record &record = *get_player_formation(player);
    if (kind >= 0 && kind <= 3) return value <= record.words[2 * kind];
    return kind == 6 || kind == 7;
}

u16 get_next_formation_identifier()
{
    identifier_counter = u16((identifier_counter + 1) & 0x7FFF);
    return identifier_counter;
}

// ---- layouts ----

void lay_out_formation(i16 player, i16 type, const world_point2d &centre, world_point2d *points, angle *facings,
    angle facing, i16 count)
{
    if (count <= 0 || !points || !facings) return;
    if (count == 1) {
        points[0] = centre;
        facings[0] = facing;
        return;
    }
    if (!formation_type_valid(type)) type = 0;
    formation_layouts[type](*get_player_formation(player), type, centre, points, facings, facing, count);
}
