#include "support/test_map.h"

#include "kit/data_kinds.h"
#include "support/tag_folder.h"

bool write_test_map_definitions(temporary_tag_folder *folder, std::string *error, const std::string &stack_file)
{
    std::vector<kit_tag> tags;
    kit_tag media = make_kit_tag('medi', "test media", {}, 'tmed');
    std::string problem;
    kit_build_fields_text("", 'medi', &media.data, &problem);
    if (!folder->write_local({media}, error)) return false;
    for (const auto &[name, subgroup] : {std::pair{"test full stack", tag('tful')}, {"test pre-collapsed stack", 'tpre'}}) {
        kit_tag stack = make_kit_tag('txst', name, {}, subgroup);
        const std::string source = "texture 4 4 3\n";
        kit_build_txst(std::vector<u8>(source.begin(), source.end()), ".", &stack, &problem);
        tags.push_back(stack);
    }
    return folder->write_monolithic(stack_file, 3, tags, error);
}

std::string test_mesh_source()
{
    return "size 1 1\n"
           "header full_texture_stack_tag 'tful' pre_collapsed_texture_stack_tag 'tpre' media_tag 'tmed'\n";
}

kit_tag make_test_mesh_tag(tag subgroup, const std::string &name, const std::string &more_lines, std::string *problem)
{
    kit_tag mesh = make_kit_tag('mesh', name, {}, subgroup, 11);
    std::string why;
    if (!kit_build_mesh_text(test_mesh_source() + more_lines, ".", &mesh.data, &why)) {
        mesh.data.clear();
        if (problem) *problem = why;
    }
    return mesh;
}
