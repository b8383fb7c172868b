// The content kit: writes local tag trees and monolithic tag files from
// readable sources, through the game's own records and tag file writer.
//
// Manifest, one statement a line ('#' starts a comment):
//   output local "<game folder>"
//   output monolithic "<file>" kind <1-4> word <n> description "<text>"
//   tag '<group>' "<name>" version <n> [subgroup '<code>'] [class <n>] <kind> "<file>"
//   output file "<file>" <kind> "<source>"
//   entry '<mesh code>' "<level text>" word <n>
// Tags and entries belong to the output above them (a file output takes
// none). An entry gives the map of
// one of a monolithic file's meshes its listing text (the level number comes
// first: "101 Ashford") and word; a mesh without one keeps its string list's
// first string and word 0. Paths are relative to the output
// folder (outputs) or to the manifest's folder (data files). The data kinds
// (text, binary, hex and the readable sources of game records) are listed in
// kit/data_kinds.h; the kinds of whole files (movies, music) in kit/media_files.h.
#pragma once

#include "platform/basic_types.h"

#include <string>
#include <vector>

struct kit_tag {
    tag group_tag = 0;
    std::string name;
    u16 version = 1;
    bool has_subgroup = false;   // else derived as create_local_tag does
    tag subgroup_tag = 0;
    bool has_class = false;      // else the group folder's class
    u8 file_class = 0;
    std::vector<u8> data;
    i32 line = 0;                // in the manifest; 0 when built in code
};

// A tag built in code; subgroup 0 leaves the subgroup derived from the name.
// Inline: the benchmarks' and fuzz targets' fixtures build tags with it too.
inline kit_tag make_kit_tag(tag group, const std::string &name, const std::vector<u8> &data, tag subgroup = 0,
    u16 version = 1)
{
    kit_tag t;
    t.group_tag = group;
    t.name = name;
    t.version = version;
    t.data = data;
    if (subgroup) {
        t.has_subgroup = true;
        t.subgroup_tag = subgroup;
    }
    return t;
}

struct kit_entry_point {
    tag mesh_tag = 0;        // the mesh's subgroup
    std::string text;        // at most 63 characters
    u32 word = 0;
    i32 line = 0;
};

enum kit_output_kind : u8 {
    kit_output_local,
    kit_output_monolithic,
    kit_output_file,
};

struct kit_output {
    kit_output_kind kind = kit_output_local;
    std::string path;
    u16 file_kind = 3;
    u16 word = 0;
    std::string description;
    std::vector<kit_tag> tags;
    std::vector<kit_entry_point> entries;  // monolithic only
    i32 line = 0;
    std::string file_writer;  // a file output's kind ("movie", "music")
    std::string file_source;  // and its source, relative to the working folder
};

struct kit_manifest {
    std::string source_name;
    std::vector<kit_output> outputs;
};

// Data files are read relative to base_folder. Errors cite "source:line: ".
bool kit_parse_manifest(const std::string &text, const std::string &source_name, const std::string &base_folder,
    kit_manifest *manifest, std::string *error);
bool kit_read_manifest(const std::string &path, kit_manifest *manifest, std::string *error);

// Refuses duplicate (group, subgroup) pairs and names, names that are not
// sanitised tag names, groups without a folder and, for monolithic files,
// groups that are never packed.
bool kit_check_tags(const std::vector<kit_tag> &tags, const std::string &source_name, bool monolithic,
    std::string *error);

// Local tag files (swapped tag_header + data) under the game folder. Root 0
// is left at that folder.
bool kit_write_local_tags(const std::string &game_folder, const std::vector<kit_tag> &tags, std::string *error,
    const std::string &source_name = "kit");
// Stages the tags as local files, mounts them and packs them with the game's
// monolithic writer. Leaves the tag files closed and root 0 at the working folder.
bool kit_write_monolithic_file(const std::string &file_path, u16 kind, u16 word, const std::string &description,
    const std::vector<kit_tag> &tags, std::string *error, const std::string &source_name = "kit",
    const std::vector<kit_entry_point> &entries = {});

// Writes the tag outputs; kit_write_file_outputs (kit/media_files.h) the
// file outputs.
bool kit_build(const kit_manifest &manifest, const std::string &output_folder, std::string *error);
