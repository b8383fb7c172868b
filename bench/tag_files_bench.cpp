// Mounting a 16383-tag base file plus 10,000 find_tag calls against a plain
// read of the file's bytes; small sequential reads through the read-ahead
// window against unbuffered ones. The "ratio" counters divide the first time
// by the second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/tag_file_formats.h"
#include "foundation/tag_files.h"

namespace fs = std::filesystem;

namespace {

// Writes a temporary folder of small tags, packs them into one base file and measures the tag file
// code against plainer reading of the same data. The first benchmark to run pays for base_file,
// outside its timed loop, and the other reuses the result. Both open the tag files themselves and
// close them at the end, and the folder is removed when the process exits.
constexpr i32 TAGS = MAXIMUM_TAG_FILE_TAGS;
constexpr i32 FINDS = 10000;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Owns the temporary folder for as long as the process runs. The tag files are closed before the
// folder is deleted, since some systems refuse to delete an open file.
struct bench_folder {
    fs::path root;
    // Entry i is the subgroup of tag i, and the parity of i gives its group: odd is 'obje', even
    // is 'unit'.
    std::vector<tag> subgroups;
    bool ready = false;

    ~bench_folder()
    {
        tag_files_close_all();
        // With an error code, remove_all reports a failed deletion without throwing, which a
        // destructor must not do.
        std::error_code ignored;
        if (!root.empty()) fs::remove_all(root, ignored);
    }
};

// Local files written as the game stores them, packed by the game's writer.
bench_folder &base_file()
{
    static bench_folder folder;
    if (folder.ready) return folder;
    folder.root = fs::temp_directory_path() / ("kest-tag-files-bench-" + std::to_string(std::random_device()()));
    fs::create_directories(folder.root / "local" / "units");
    fs::create_directories(folder.root / "local" / "objects");
    // Specifications rooted at file_root_program resolve inside the temporary folder from here on.
    set_program_folder(folder.root.string().c_str());
    tag_files_initialize();
    u8 data[48];
    for (i32 i = 0; i < TAGS; i++) {
        tag group = (i & 1) ? 'obje' : 'unit';
        // The index is spelled in base 26 with its parity as the last character: 27 becomes 'abb1'
        // and 16382 'ygc0'. Three letters cover 17576 values, so no two tags share a subgroup.
        tag subgroup = make_tag('a' + (i / 676) % 26, 'a' + (i / 26) % 26, 'a' + i % 26, '0' + (i & 1));
        folder.subgroups.push_back(subgroup);
        char name[32];
        std::snprintf(name, sizeof(name), "tag %05d", i);
        file_specification file;
        initialize_file_specification(&file, file_root_program);
        add_folder_to_specification(&file, "local");
        add_folder_to_specification(&file, (i & 1) ? "objects" : "units");
        set_file_name(&file, name);
        create_file_or_folder(&file);
        open_file(&file, file_mode_read_write);
        tag_header header = {};
        // The header was zeroed, so copying the name without its terminator still leaves it ended
        // by a zero.
        std::memcpy(header.name, name, std::strlen(name));
        header.group_tag = group;
        header.subgroup_tag = subgroup;
        header.data_offset = LOCAL_TAG_DATA_OFFSET;
        header.owning_file = NONE;
        header.version = 1;
        header.signature = TAG_HEADER_SIGNATURE;
        write_local_tag_header(&file, &header);
        std::memset(data, i & 0xFF, sizeof(data));
        file_write_to_position(&file, LOCAL_TAG_DATA_OFFSET, sizeof(data), data);
        close_file(&file);
    }
    // Opening the tag files now picks up the local files just written, and the pattern, left as
    // reset, is meant to match every one.
    tag_files_open(false, nullptr, 0, NONE);
    tag_info pattern;
    reset_tag_info(&pattern);
    std::vector<tag_handle> handles(TAGS);
    i32 count = find_matching_tags(&pattern, handles.data(), TAGS);
    file_specification target;
    initialize_file_specification(&target, file_root_program);
    add_folder_to_specification(&target, "tags");
    set_file_name(&target, "small.tag");
    // The handles come from the open tag files, so the packing has to finish before they are
    // closed.
    write_monolithic_tag_file(&target, "bench", tag_file_kind_base, 0, handles.data(), count);
    tag_files_close_all();
    // With the local copies gone, later opens can find these tags only in the packed file.
    fs::remove_all(folder.root / "local");
    folder.ready = count == TAGS;
    return folder;
}

void mount_and_find_against_plain_read(benchmark::State &state)
{
    bench_folder &folder = base_file();
    if (!folder.ready) {
        state.SkipWithError("the base file could not be built");
        return;
    }
    fs::path path = folder.root / "tags" / "small.tag";
    std::vector<char> bytes(fs::file_size(path));
    double mount_time = 0, read_time = 0;
    i64 found = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        tag_files_open(false, nullptr, 0, NONE);
        for (i32 i = 0; i < FINDS; i++) {
            // The multiplication wraps at 32 bits and scatters the lookups, so they do not follow
            // the file's order: i = 0 gives tag 0 and i = 1 gives tag 12952.
            i32 at = i32((u32(i) * 2654435761u) % TAGS);
            // The group must follow the same parity rule as in base_file, or the lookup would
            // miss.
            found += find_tag((at & 1) ? 'obje' : 'unit', folder.subgroups[at]) != NONE;
        }
        mount_time += seconds_since(start);

        start = std::chrono::steady_clock::now();
        std::ifstream in(path, std::ios::binary);
        in.read(bytes.data(), std::streamsize(bytes.size()));
        benchmark::DoNotOptimize(bytes.data());
        read_time += seconds_since(start);
    }
    // A single missed lookup marks the run as failed, so a fast but wrong search cannot pass for a
    // good result.
    if (found != i64(state.iterations()) * FINDS) state.SkipWithError("find_tag missed a tag");
    state.counters["ratio"] = read_time > 0 ? mount_time / read_time : 0;
    tag_files_close_all();
}
BENCHMARK(mount_and_find_against_plain_read)->Unit(benchmark::kMillisecond);

void read_ahead_against_read(benchmark::State &state)
{
    bench_folder &folder = base_file();
    if (!folder.ready) {
        state.SkipWithError("the base file could not be built");
        return;
    }
    tag_files_open(false, nullptr, 0, NONE);
    tag_info pattern;
    reset_tag_info(&pattern);
    std::vector<tag_handle> handles(TAGS);
    handles.resize(std::size_t(find_matching_tags(&pattern, handles.data(), TAGS)));  // in file order
    const u32 piece = u32(state.range(0));
    // 48 is the size of the data base_file wrote for each tag. A piece of 16 makes reads at 0, 16
    // and 32; the piece must divide 48, or the last read would run past the data and this buffer.
    std::vector<u8> buffer(48);
    double ahead_time = 0, direct_time = 0;
    for (auto _ : state) {
        // Every tag in file order, in small pieces, as the preloader reads.
        auto start = std::chrono::steady_clock::now();
        for (tag_handle handle : handles)
            for (u32 at = 0; at < 48; at += piece) tag_file_read_ahead(handle, at, piece, buffer.data());
        ahead_time += seconds_since(start);

        start = std::chrono::steady_clock::now();
        for (tag_handle handle : handles)
            for (u32 at = 0; at < 48; at += piece) tag_file_read(handle, at, piece, buffer.data());
        direct_time += seconds_since(start);
    }
    // Below 1, the read-ahead window is the faster way; both loops make the same reads in the same
    // order.
    state.counters["ratio"] = direct_time > 0 ? ahead_time / direct_time : 0;
    tag_files_close_all();
}
BENCHMARK(read_ahead_against_read)->Arg(16)->Arg(48)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
