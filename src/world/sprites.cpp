/*
 * Keeps the current map's sprite types and a fixed pool of sprites, and steps each sprite through
 * the frames of its sequence. get_sprite_index reads and checks a tag the first time it is asked
 * for; new_sprite then takes a slot from the free list and starts it on one of that type's
 * sequences. Sprites can be joined in circular lists, which free_slot mends when a member goes.
 * Only the timing is held here, and hooks tell the drawing when types load or the pool empties.
 * initialize_sprites_for_new_map drops all types, so it must run before a new map asks for its
 * own.
 */
#include "world/sprites.h"

#include "core/game_data.h"
#include "core/simulation_hooks.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "world/mesh.h"

#include <algorithm>
#include <vector>

namespace {

constexpr u16 NO_SPRITE = 0xFFFF;
// delete_sprites_in_cells divides by the same 512 with a shift by 9, so the two must change
// together.
constexpr i32 CELL_SIZE = 512;
// Larger counts than these are not sprites but damage.
constexpr u32 MAXIMUM_FRAME_SOURCES = 4096;
constexpr u32 MAXIMUM_SEQUENCES = 4096;
constexpr u32 MAXIMUM_SEQUENCE_FRAMES = 65535;

// A sequence as the animation reads it; its colours, turns and sizes are the drawing's.
struct sequence_state {
    i32 frame_count, weight, lifetime;
    u32 flags;
    i64 total_duration;
    std::vector<i32> duration;
};

struct sprite_type_state {
    tag sprite_tag;
    u32 total_weight;
    std::vector<sequence_state> sequences;
};

// A type's number is its place here. Types are only appended until all are cleared, so numbers
// stay valid within a map, but an append may move the entries: keep no pointers to them.
std::vector<sprite_type_state> types;

// The pool: a free list through `next_free`, and the highest slot ever used so
// that walks stop early on small maps.
sprite sprites[MAXIMUM_SPRITES];
u16 next_free[MAXIMUM_SPRITES];
u16 first_free = 0;
// One past the highest slot taken since the last reset; freeing a sprite doesn't lower it.
i32 high_slot = 0;
i32 used_count = 0;
bool pool_ready = false;

u32 game_time_now() { return game_globals ? game_globals->game_time : 0; }

// ---- the pool ----

void reset_pool()
{
    // Slots at and above the high slot are as the last reset left them.
    const i32 touched = pool_ready ? high_slot : MAXIMUM_SPRITES;
    // After 10 slots were used, only 0 to 9 are relinked: slot 9 then points to 10, whose own link
    // was never changed.
    for (i32 i = 0; i < touched; i++) {
        sprites[i].type = NONE;
        next_free[i] = i + 1 < MAXIMUM_SPRITES ? u16(i + 1) : NO_SPRITE;
    }
    first_free = 0;
    high_slot = 0;
    used_count = 0;
    pool_ready = true;
    // The drawing's list of animated sprites empties with the pool.
    run_hook(&simulation_hooks::sprite_pool_reset);
}

const sequence_state *sequence_of(const sprite &s)
{
    if (s.type < 0 || s.type >= i32(types.size())) return nullptr;
    const sprite_type_state &type = types[std::size_t(s.type)];
    if (s.variant < 0 || s.variant >= i32(type.sequences.size())) return nullptr;
    return &type.sequences[std::size_t(s.variant)];
}

// The slot must be in use, which both callers check: freeing it twice would put it in the free
// list twice.
void free_slot(u16 slot)
{
    sprite &s = sprites[slot];
    // Off the drawing's list first, while the record still says where it is.
    if (s.draw_slot != NONE) run_hook(&simulation_hooks::sprite_freed, i16(slot));
    s.draw_slot = NONE;
    // Out of its owner's list.
    if (s.next != slot && s.next < MAXIMUM_SPRITES && s.previous < MAXIMUM_SPRITES) {
        sprites[s.previous].next = s.next;
        sprites[s.next].previous = s.previous;
    }
    s.type = NONE;
    next_free[slot] = first_free;
    first_free = slot;
    used_count--;
}

// ---- loading ----

u32 read_u32(const u8 *at)
{
    // The per-frame arrays are big-endian 32-bit values like every field of the tag.
    return u32(at[0]) << 24 | u32(at[1]) << 16 | u32(at[2]) << 8 | u32(at[3]);
}

bool refuse(tag sprite_tag, const char *why)
{
    log_message(__FILE__, __LINE__, "sprite '%s' refused: %s", tag_to_string(sprite_tag), why);
    return false;
}

// Converts the tag's bytes into a type; false (logged) when any count, array
// or index does not hold together. The frame sources and the per-frame
// colours, turns and sizes are the drawing's, read once the type is taken.
bool build_type(tag sprite_tag, const u8 *data, u32 size, sprite_type_state *type)
{
    if (size < sizeof(sprite_type_header)) return refuse(sprite_tag, "shorter than its head");
    sprite_type_header head;
    copy_and_byte_swap_data("sprite", &head, data, sizeof(head), 1, sprite_type_header_descriptor);
    const u32 frame_count = head.frame_source_count, sequence_count = head.sequence_count;
    if (frame_count < 1 || frame_count > MAXIMUM_FRAME_SOURCES) return refuse(sprite_tag, "frame source count");
    if (sequence_count < 1 || sequence_count > MAXIMUM_SEQUENCES) return refuse(sprite_tag, "sequence count");
    u64 offset = sizeof(head);
    const u64 records_end = offset + u64(frame_count) * SPRITE_FRAME_SOURCE_SIZE +
                            u64(sequence_count) * sizeof(sprite_sequence);
    if (records_end > size) return refuse(sprite_tag, "its frame sources and sequences leave the tag");

    type->sprite_tag = sprite_tag;
    offset += u64(frame_count) * SPRITE_FRAME_SOURCE_SIZE;

    // The tag holds its head, the frame sources, the sequence records and then each sequence's
    // arrays in turn. offset walks the records while arrays walks the data behind them.
    u64 arrays = records_end;
    u64 total_weight = 0;
    type->sequences.resize(sequence_count);
    for (u32 s = 0; s < sequence_count; s++, offset += sizeof(sprite_sequence)) {
        sprite_sequence record;
        copy_and_byte_swap_data("sprite", &record, data + offset, sizeof(record), 1, sprite_sequence_descriptor);
        const u32 n = record.frame_count;
        if (n < 1 || n > MAXIMUM_SEQUENCE_FRAMES) return refuse(sprite_tag, "a sequence of no frame or too many");
        if (arrays + u64(n) * 4 * SPRITE_SEQUENCE_ARRAY_VALUES > size)
            return refuse(sprite_tag, "a sequence's frame arrays leave the tag");
        sequence_state &sequence = type->sequences[s];
        sequence.frame_count = i32(n);
        // The cap lets the total fit in 32 bits: 4096 sequences of weight 65535 sum to 268431360.
        sequence.weight = i32(std::min<u32>(record.weight, 0xFFFF));
        sequence.lifetime = i32(std::min<u32>(record.lifetime, 0x7FFFFFFF));
        sequence.flags = record.flags;
        total_weight += u32(sequence.weight);
        sequence.duration.resize(n);
        const u8 *at = data + arrays;
        sequence.total_duration = 0;
        for (u32 i = 0; i < n; i++) {
            // The arrays of one sequence lie one after another, n values each: frame sources
            // first, then durations. With n = 3 the durations start at byte 12.
            const u32 source = read_u32(at + 4 * i);
            if (source >= frame_count) return refuse(sprite_tag, "a frame names a frame source it does not have");
            const u32 duration = read_u32(at + 4 * (n + i));
            if (duration > 0x7FFFFFFF) return refuse(sprite_tag, "a negative frame duration");
            sequence.duration[i] = i32(duration);
            sequence.total_duration += duration;
        }
        arrays += u64(n) * 4 * SPRITE_SEQUENCE_ARRAY_VALUES;
    }
    type->total_weight = u32(total_weight);
    return true;
}

// The last loop has ended: the sprite rests on its last frame.
i32 stop_at_end(sprite *s, const sequence_state &sequence)
{
    s->lifetime = 0;
    s->frame = i16(sequence.frame_count - 1);
    s->ticks_left = 0;
    s->flags &= u8(~SPRITE_VISIBLE);
    return 1;
}

}  // namespace

// ---- types ----

void initialize_sprites_for_new_map()
{
    types.clear();
    types.reserve(16);
    reset_pool();
    run_hook(&simulation_hooks::sprite_types_reset, false);
}

void dispose_sprites()
{
    reset_pool();
    run_hook(&simulation_hooks::sprite_types_reset, true);
    types.clear();
    types.shrink_to_fit();
}

// Failures aren't remembered, so asking again for a missing or refused tag repeats the search. A
// type already loaded is found even when the table is full.
i16 get_sprite_index(tag sprite_tag)
{
    for (std::size_t i = 0; i < types.size(); i++)
        if (types[i].sprite_tag == sprite_tag) return i16(i);
    if (sprite_tag == NONE_TAG || i32(types.size()) >= MAXIMUM_SPRITE_TYPES) return NONE;
    const tag_handle handle = find_tag('spri', sprite_tag);
    tag_info info;
    if (handle == NONE || !get_tag_info(handle, &info) || info.size <= 0) return NONE;
    // Freed on return, so the hook that is handed these bytes below must copy what it wants to
    // keep.
    std::vector<u8> data(std::size_t(info.size));
    if (!tag_file_read(handle, 0, u32(info.size), data.data())) return NONE;
    sprite_type_state type;
    if (!build_type(sprite_tag, data.data(), u32(data.size()), &type)) return NONE;
    types.push_back(std::move(type));
    const i16 index = i16(types.size() - 1);
    // The drawing reads the frame sources and the per-frame looks of the type.
    run_hook(&simulation_hooks::sprite_type_loaded, index, sprite_tag, static_cast<const u8 *>(data.data()),
        u32(data.size()));
    return index;
}

i32 get_sprite_type_count() { return i32(types.size()); }

i32 get_sprite_sequence_count(i16 type)
{
    return type >= 0 && type < i32(types.size()) ? i32(types[std::size_t(type)].sequences.size()) : 0;
}

i32 get_sprite_frame_count(i16 type, i16 variant)
{
    // A bad type has 0 sequences, so this test covers the type as well, before types is indexed.
    if (variant < 0 || variant >= get_sprite_sequence_count(type)) return 0;
    return types[std::size_t(type)].sequences[std::size_t(variant)].frame_count;
}

u32 get_sprite_sequence_flags(i16 type, i16 variant)
{
    if (variant < 0 || variant >= get_sprite_sequence_count(type)) return 0;
    return types[std::size_t(type)].sequences[std::size_t(variant)].flags;
}

tag get_sprite_type_tag(i16 type)
{
    return type >= 0 && type < i32(types.size()) ? types[std::size_t(type)].sprite_tag : NONE_TAG;
}

// ---- instances ----

sprite *get_sprite(i16 index)
{
    // A slot above 32767 arrives as a negative index and the cast restores it: -25536 is slot
    // 40000.
    const u16 slot = u16(index);
    if (!pool_ready || slot >= MAXIMUM_SPRITES || sprites[slot].type == NONE) return nullptr;
    return &sprites[slot];
}

sprite *get_sprite_record(u16 slot) { return slot < MAXIMUM_SPRITES ? &sprites[slot] : nullptr; }

i32 get_sprite_high_slot() { return high_slot; }

i32 get_sprite_count() { return used_count; }

// A negative variant asks for a random sequence. An unknown type, a variant too high or a full
// pool gives NONE.
i16 new_sprite(i16 sprite_type, i16 variant)
{
    if (!pool_ready) reset_pool();
    if (sprite_type < 0 || sprite_type >= i32(types.size()) || first_free == NO_SPRITE) return NONE;
    const sprite_type_state &type = types[std::size_t(sprite_type)];
    if (variant >= i32(type.sequences.size())) return NONE;
    if (variant < 0) {
        // Drawn by weight; a type whose weights are all 0 shows its first sequence.
        variant = 0;
        if (type.total_weight) {
            // With weights 1 and 3 the remainder runs from 0 to 3: 0 picks the first sequence, 1
            // to 3 the second. A sequence of weight 0 is never picked this way.
            const u32 r = (u32(local_random()) << 16 | local_random()) % type.total_weight;
            u32 cumulative = 0;
            for (std::size_t i = 0; i < type.sequences.size(); i++) {
                cumulative += u32(type.sequences[i].weight);
                if (cumulative > r) {
                    variant = i16(i);
                    break;
                }
            }
        }
    }
    const sequence_state &sequence = type.sequences[std::size_t(variant)];
    const u16 slot = first_free;
    first_free = next_free[slot];
    sprite &made = sprites[slot];
    made = {};
    made.type = sprite_type;
    made.variant = variant;
    made.draw_slot = NONE;
    made.next = made.previous = slot;
    made.ticks_left = sequence.duration[0];
    made.lifetime = sequence.lifetime;
    made.scale = 256;
    made.flags = SPRITE_PLACED;
    // animate_sprite passes over a sprite without this flag, so a sequence of one frame, or with
    // no time on its first, holds that frame.
    if (sequence.frame_count >= 2 && sequence.duration[0] >= 1) made.flags |= SPRITE_VISIBLE;
    for (u8 &color : made.colors) color = 255;
    if (slot + 1 > high_slot) high_slot = slot + 1;
    used_count++;
    return i16(slot);
}

void delete_sprite(i16 index)
{
    if (get_sprite(index)) free_slot(u16(index));
}

// Joining C to owner A, whose list is A, B, gives A, B, C and back to A. Only the joined sprite
// moves; the others of its former list stay linked to each other.
void join_sprite_list(i16 owner, i16 index)
{
    sprite *head = get_sprite(owner), *joined = get_sprite(index);
    if (!head || !joined || owner == index) return;
    const u16 o = u16(owner), j = u16(index);
    // Out of its own list first, then in before the owner (at the list's end).
    if (joined->next != j) {
        sprites[joined->previous].next = joined->next;
        sprites[joined->next].previous = joined->previous;
    }
    // Read after the unlinking above, which changes it if the sprite was already last in this
    // list, and before it is overwritten below.
    joined->previous = head->previous;
    joined->next = o;
    sprites[head->previous].next = j;
    head->previous = j;
}

void delete_sprite_list(i16 owner)
{
    if (!get_sprite(owner)) return;
    u16 at = sprites[u16(owner)].next;
    // The guard ends the walk even if the links never lead back to the owner, which is itself
    // freed last because its slot marks the end.
    for (i32 guard = 0; guard < MAXIMUM_SPRITES && at != u16(owner); guard++) {
        const u16 next = sprites[at].next;
        if (sprites[at].type == NONE) break;
        free_slot(at);
        at = next;
    }
    delete_sprite(owner);
}

void place_sprite(i16 index, const world_point3d &location, u16 flags)
{
    sprite *placed = get_sprite(index);
    if (!placed) return;
    placed->x = location.x;
    placed->y = location.y;
    placed->z = location.z;
    const i64 width = i64(get_mesh_width()) * CELL_SIZE, height = i64(get_mesh_height()) * CELL_SIZE;
    const bool inside = location.x >= 0 && location.y >= 0 && location.x < width && location.y < height;
    // Of the old flags only SPRITE_VISIBLE stays. The rest come from the caller, except
    // SPRITE_PLACED, which depends on the position alone: on a mesh 100 cells wide, x must be from
    // 0 to 51199.
    placed->flags = u8(((placed->flags & SPRITE_VISIBLE) | flags) & ~SPRITE_PLACED);
    if (inside) placed->flags |= SPRITE_PLACED;
}

// Returns 1 when the run ends, or when there is no such sprite or sequence, and otherwise 0. A
// ticks of -1 means the time since the last update; if none was stored yet, the call only notes
// the time.
i32 animate_sprite(i16 index, i16 ticks)
{
    sprite *s = get_sprite(index);
    const sequence_state *sequence = s ? sequence_of(*s) : nullptr;
    if (!sequence) return 1;
    const u32 now = game_time_now();
    i64 elapsed = ticks;
    if (ticks == -1) {
        if (!s->time_stored) {
            s->time_stored = true;
            s->last_update = now;
            return 0;
        }
        elapsed = i64(u32(now - s->last_update));
    }
    // Noted even for a sprite that isn't moving, so that it doesn't later catch up on the time it
    // stood still.
    s->time_stored = true;
    s->last_update = now;
    if (!(s->flags & SPRITE_VISIBLE) || elapsed <= 0) return 0;

    // Here the lifetime is in ticks, and the run ends on whatever frame is showing, not on the
    // last one as with loops.
    if (sequence->flags & SPRITE_SEQUENCE_COUNTS_TICKS) {
        const i64 left = i64(s->lifetime) - elapsed;
        s->lifetime = i32(left < 0 ? 0 : left);
        if (left <= 0) {
            s->flags &= u8(~SPRITE_VISIBLE);
            return 1;
        }
    }
    i64 ticks_left = i64(s->ticks_left) - elapsed;
    // A total of 0 must not go further: it would be the divisor below.
    if (ticks_left > 0 || sequence->total_duration <= 0) {
        s->ticks_left = i32(ticks_left > 0 ? ticks_left : 0);
        return 0;
    }
    // Whole turns of the sequence at once: each passes the end once.
    const i64 turns = -ticks_left / sequence->total_duration;
    // All whole turns but one are skipped. Three frames of 10 ticks, with 5 left and 100 elapsed,
    // give -95 and so 3 turns: two are skipped, leaving -35, and a lifetime in loops drops by 2.
    // From frame 0 the loop below then takes 4 steps and passes the end once more.
    if (turns > 1) {
        ticks_left += (turns - 1) * sequence->total_duration;
        if (sequence->flags & SPRITE_SEQUENCE_COUNTS_LOOPS) {
            const i64 left = i64(s->lifetime) - (turns - 1);
            s->lifetime = i32(left < 0 ? 0 : left);
            if (left <= 0) return stop_at_end(s, *sequence);
        }
    }
    i32 frame = s->frame >= 0 && s->frame < sequence->frame_count ? s->frame : 0;
    while (ticks_left <= 0) {
        frame++;
        if (frame >= sequence->frame_count) {
            frame = 0;
            if (sequence->flags & SPRITE_SEQUENCE_COUNTS_LOOPS) {
                s->lifetime--;
                // A lifetime of 1 or 0 thus plays the sequence through once.
                if (s->lifetime <= 0) return stop_at_end(s, *sequence);
            }
        }
        ticks_left += sequence->duration[std::size_t(frame)];
    }
    s->frame = i16(frame);
    s->ticks_left = i32(ticks_left);
    return 0;
}

void delete_expendable_sprites()
{
    for (i32 i = 0; i < high_slot; i++)
        if (sprites[i].type != NONE && (sprites[i].flags & SPRITE_EXPENDABLE)) delete_sprite(i16(u16(i)));
}

void delete_sprites_in_cells(i32 x0, i32 y0, i32 x1, i32 y1, u16 flag)
{
    for (i32 i = 0; i < high_slot; i++) {
        const sprite &s = sprites[i];
        if (s.type == NONE || !(s.flags & flag)) continue;
        // The shift rounds down, so x = -1 lies in cell -1 and not in cell 0. The far edges x1 and
        // y1 are outside the area.
        const i32 cx = s.x >> 9, cy = s.y >> 9;
        if (cx >= x0 && cx < x1 && cy >= y0 && cy < y1) delete_sprite(i16(u16(i)));
    }
}

// A sprite needs all the given flags to count, where delete_sprites_in_cells needs just one in
// common. Flags of 0 count every sprite in use.
i32 count_sprites_with_flags(u16 flags)
{
    i32 count = 0;
    for (i32 i = 0; i < high_slot; i++)
        if (sprites[i].type != NONE && (sprites[i].flags & flags) == flags) count++;
    return count;
}
