/*
 * Reads sources under the content folder and hands them to the kit's builders, wrapping the
 * results as tags. Failures are mostly recorded as non-fatal expectations, so a tag is still
 * returned after a failed read or build.
 */
#include "support/content_tags.h"

#include "foundation/strings.h"
#include "kit/data_kinds.h"
#include "support/tag_folder.h"

#include <gtest/gtest.h>

std::string read_content(const std::string &name)
{
    std::vector<u8> bytes;
    EXPECT_TRUE(kit_read_whole_file(std::string(KEST_SOURCE_DIR) + "/content/" + name, &bytes)) << name;
    return std::string(bytes.begin(), bytes.end());
}

kit_tag content_collection_tag(tag code, const std::string &name)
{
    std::vector<u8> data;
    std::string problem;
    EXPECT_TRUE(kit_build_collection_text(read_content("interface/" + name + ".collection"),
                                          std::string(KEST_SOURCE_DIR) + "/content/interface", &data, &problem))
        << problem;
    return make_kit_tag('.256', name, data, code, 4);
}

kit_tag content_interface_font_tag()
{
    std::string source = read_content("fonts/k3s1.font");
    const std::size_t styles = source.find("styles");
    // Cuts from the first "styles" up to its newline, which stays, so the following lines keep
    // their places. With no newline the count is huge and erase stops at the end of the text.
    if (styles != std::string::npos) source.erase(styles, source.find('\n', styles) - styles);
    std::vector<u8> data;
    std::string problem;
    EXPECT_TRUE(kit_build_font_text(source, &data, &problem)) << problem;
    return make_kit_tag('font', "interface 10", data, 'k3s1');
}

kit_tag content_string_list_tag(tag code, const std::string &name)
{
    // The code serves twice, as the file's name and as the tag's subgroup.
    return make_kit_text_tag('stli', name, read_content("strings/" + std::string(tag_to_string(code)) + ".txt"), code);
}

bool build_small_test_font(std::vector<u8> *font, std::string *problem)
{
    // Codes 32-126 are 95 characters. Failure is only returned here, so the caller must check it.
    return kit_build_font_text("face dejavu/DejaVuSans.ttf\npixels 10\nleading 1\nencoding mac-roman\ncodes 32-126\n",
                               font, problem);
}
