/*
 * Packs loaded tags into one new monolithic file, and uses that to keep a cache of a map's install
 * volume tags in the program folder. write_packed_tags filters the tags, fills the front of the
 * file with zeros, appends the tag data piece by piece while a checksum runs along, and writes the
 * real headers last. write_map_cache chooses and orders the tags, has them packed and mounts the
 * result. The data come through tag_file_read, so the tags must be mounted and visible while the
 * copy runs.
 */
#include "foundation/tag_file_writer.h"

#include <cstring>

#include "foundation/crc.h"
#include "foundation/data_arrays.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/foundation_internal.h"
#include "foundation/strings.h"
#include "foundation/system.h"

static const char *const SOURCE = TAG_FILES_SOURCE;

// The largest piece copied at once, 524288 bytes.
constexpr u32 COPY_BUFFER_SIZE = 0x80000;

// ---------------------------------------------------------------- writing monolithic files

// The copy calls progress_step (when there is one) each 40th of the way.
static bool write_packed_tags(file_specification *target, const char *description, u16 kind, u16 word,
    const tag_handle *handles, i32 count, tag_file_progress_step progress_step)
{
    char file_name[FILE_PATH_SIZE];
    file_name_of(target, file_name, sizeof(file_name));
    if (!tag_header_array || count < 0 || (count > 0 && !handles)) return false;

    // Tags of groups that never go into monolithic files stay out.
    tag_handle *kept = static_cast<tag_handle *>(allocate_pointer(std::size_t(count + 1) * sizeof(tag_handle)));
    u8 *copy_buffer = static_cast<u8 *>(allocate_pointer(COPY_BUFFER_SIZE));
    // The extra element keeps the request above zero bytes when count is 0, so a null pointer
    // means that memory ran out.
    tag_header *headers = static_cast<tag_header *>(allocate_pointer(std::size_t(count + 1) * sizeof(tag_header)));
    tag_file_entry_point *entry_points =
        static_cast<tag_file_entry_point *>(allocate_pointer(std::size_t(count + 1) * sizeof(tag_file_entry_point)));
    // Frees whichever buffers were obtained. Each return from here on has to call it first.
    auto release = [&]() {
        if (kept) dispose_pointer(kept);
        if (copy_buffer) dispose_pointer(copy_buffer);
        if (headers) dispose_pointer(headers);
        if (entry_points) dispose_pointer(entry_points);
    };
    if (!kept || !copy_buffer || !headers || !entry_points) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate memory for new monolithic file '%s'",
            file_name);
        release();
        return false;
    }
    i32 tag_count = 0;
    i32 entry_point_count = 0;
    u32 flags = 0;
    for (i32 at = 0; at < count; at++) {
        const tag_header *header = resolve_header(handles[at]);
        // Handles that no longer resolve are dropped without failing the write.
        if (!header) continue;
        const tag_group_folder *row = find_tag_group_folder(header->group_tag);
        if (row && (row->flags & TAG_FOLDER_TOP_LEVEL)) continue;
        if (row && (row->flags & TAG_FOLDER_GAME_CONTENT)) flags |= TAG_FILE_HAS_GAME_CONTENT;
        kept[tag_count++] = handles[at];
        if (header->group_tag == 'mesh') build_local_entry_point(handles[at], &entry_points[entry_point_count++]);
    }
    // Both counts are stored in 16 bits, so they are checked before they are narrowed.
    if (tag_count > MAXIMUM_TAG_FILE_TAGS || entry_point_count > 0xFFFF) {
        report_error(error_array_full, SOURCE, __LINE__, "too many tags (#%d) for new monolithic file '%s'", tag_count,
            file_name);
        release();
        return false;
    }

    tag_file_header file_header = {};
    file_header.kind = kind;
    file_header.word = word;
    file_header.entry_point_count = u16(entry_point_count);
    file_header.tag_count = u16(tag_count);
    // Where the data start depends on the two counts, so these must be set before this call.
    u64 end = tag_file_data_start(&file_header);

    file_specification file = *target;
    file.handle = NONE;
    if (file_exists(&file)) delete_file(&file);
    if (!create_file_or_folder(&file) || !open_file(&file, file_mode_read_write)) {
        report_error(error_file_write, SOURCE, __LINE__, "couldn't create and open new monolithic file '%s'", file_name);
        release();
        return false;
    }
    bool ok = true;
    std::memset(copy_buffer, 0, COPY_BUFFER_SIZE);
    // Reserves the room of the headers and the map table with zeros. If the data start at 600000,
    // the pieces are 524288 and 75712 bytes. Until the real header replaces them, an interrupted
    // file carries no signature.
    for (u64 at = 0; at < end && ok; at += COPY_BUFFER_SIZE) {
        u32 piece = end - at < COPY_BUFFER_SIZE ? u32(end - at) : COPY_BUFFER_SIZE;
        ok = file_write_to_position(&file, u32(at), piece, copy_buffer);
    }
    ok = ok && write_tag_file_entry_points(&file, entry_points, entry_point_count);
    if (!ok) report_error(error_file_write, SOURCE, __LINE__, "couldn't write default header for new monolithic file '%s'",
                  file_name);

    u32 crc;
    // The checksum runs over the tag data alone, in file order; names, headers and the map table
    // do not affect it.
    crc_start(&crc);
    i32 progress = 0;
    for (i32 at = 0; at < tag_count && ok; at++) {
        const tag_header *source = resolve_header(kept[at]);
        tag_header *stored = &headers[at];
        *stored = *source;
        // Slot identifier, flags and owning file only mean something in the running program, so
        // they are not carried into the file.
        stored->identifier = 0;
        stored->flags = 0;
        stored->type = u8(kind);
        stored->owning_file = 0;
        stored->reserved = 0;
        stored->signature = TAG_HEADER_SIGNATURE;
        // Offsets and the file size are 32-bit fields; the sum is taken in 64 bits so that it
        // cannot wrap before the test.
        if (end + source->data_size > 0xFFFFFFFFu) {
            ok = false;
            break;
        }
        stored->data_offset = u32(end);
        for (u32 done = 0; done < source->data_size && ok; done += COPY_BUFFER_SIZE) {
            u32 piece = source->data_size - done < COPY_BUFFER_SIZE ? source->data_size - done : COPY_BUFFER_SIZE;
            // tag_file_read refuses hidden tags, so a covered tag that has data makes the whole
            // write fail.
            ok = tag_file_read(kept[at], done, piece, copy_buffer) &&
                 file_write_to_position(&file, u32(end + done), piece, copy_buffer);
            if (ok) crc_update(&crc, copy_buffer, i32(piece));
        }
        end += source->data_size;
        if (progress_step) {
            // With 100 tags the value first changes at the fourth tag, where 3 * 40 / 100 gives 1.
            i32 value = at * 40 / tag_count;
            if (value != progress) {
                progress = value;
                progress_step();
            }
        }
    }
    if (!ok) report_error(error_file_write, SOURCE, __LINE__, "failed to write to new monolithic file");

    if (ok) {
        // mount_tag_file names a file by the same two steps, so the stored name agrees with the
        // one it gets when mounted.
        copy_name(file_header.name, file_name, TAG_NAME_SIZE);
        sanitize_tag_name(file_header.name);
        copy_name(file_header.description, description ? description : "", TAG_FILE_DESCRIPTION_SIZE);
        file_header.content_checksum = crc;
        file_header.flags = flags;
        file_header.file_size = u32(end);
        file_header.signature = TAG_FILE_HEADER_SIGNATURE;
        // Only now do the zeros at the front give way to real headers, once the offsets, the size
        // and the checksum are known.
        ok = write_tag_file_header(&file, &file_header) && write_tag_file_tag_headers(&file, &file_header, headers);
        if (!ok)
            report_error(error_file_write, SOURCE, __LINE__, "couldn't rewrite headers for new monolithic file '%s'",
                file_name);
    }
    close_file(&file);
    // A failed file is removed, not left half written. A file that had this name before is already
    // gone by then.
    if (!ok) delete_file(&file);
    release();
    return ok;
}

bool write_monolithic_tag_file(file_specification *target, const char *description, u16 kind, u16 word,
    const tag_handle *handles, i32 count)
{
    return write_packed_tags(target, description, kind, word, handles, count, nullptr);
}

bool write_map_cache(const tag_reference *references, i32 count, tag_file_progress_step progress_step)
{
    if (!tag_header_array || count < 0 || (count > 0 && !references)) return false;
    for (i32 index = 0; index < tag_file_array->high_index; index++) {
        const tag_file_record *record = tag_file_at(index);
        // The cache must not stay open while it is deleted and written again. Unmounting it also
        // makes find_tag below lead to the original tags and not to the old cached copies.
        if (record && record->header.kind == tag_file_kind_map_cache) unmount_tag_file(index);
    }

    tag_handle *handles = static_cast<tag_handle *>(allocate_pointer(std::size_t(count + 1) * sizeof(tag_handle)));
    if (!handles) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate memory for new monolithic file '%s'",
            "cache");
        return false;
    }
    i32 handle_count = 0;
    for (i32 at = 0; at < count; at++) {
        tag_handle handle = find_tag(references[at].group_tag, references[at].subgroup_tag);
        const tag_header *header = resolve_header(handle);
        // Local tags are passed over; they already lie in the program folder.
        if (!header || header->owning_file == NONE) continue;
        const tag_file_record *record = tag_file_at(header->owning_file);
        // Tags from files under the program folder gain nothing from a second copy there.
        if (!record || record->file.root != file_root_install) continue;
        bool listed = false;
        // A map may refer to the same tag several times, and one copy is enough.
        for (i32 other = 0; other < handle_count && !listed; other++) listed = handles[other] == handle;
        if (!listed) handles[handle_count++] = handle;
    }
    // By file, then offset: the install volume is read in one sweep. Keys are
    // unique, so the simple insertion sort gives one order everywhere.
    for (i32 at = 1; at < handle_count; at++) {
        tag_handle moving = handles[at];
        const tag_header *key = resolve_header(moving);
        i32 to = at;
        while (to > 0) {
            const tag_header *before = resolve_header(handles[to - 1]);
            // Tags at file 1 offset 500, file 0 offset 900 and file 1 offset 100 end up as 0/900,
            // 1/100, 1/500.
            bool after = before->owning_file > key->owning_file ||
                         (before->owning_file == key->owning_file && before->data_offset > key->data_offset);
            if (!after) break;
            handles[to] = handles[to - 1];
            to--;
        }
        handles[to] = moving;
    }

    file_specification cache;
    bool ok = file_in_folder(file_root_program, "tags", nullptr, "cache", &cache) &&
              write_packed_tags(&cache, "", tag_file_kind_map_cache, MAP_CACHE_TAG_FILE_WORD, handles, handle_count,
                  progress_step);
    dispose_pointer(handles);
    // The copy was written through its own handle, so this specification is still unopened and can
    // be mounted as it is.
    return ok && mount_tag_file(&cache, 1u << tag_file_kind_map_cache, false, nullptr) != NONE;
}
