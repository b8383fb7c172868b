#include "kit/data_kinds.h"
bool kit_build_animations_text(const std::string &, std::vector<u8> *, std::string *problem) { *problem = "later"; return false; }
bool kit_build_animations(const std::vector<u8> &source, const std::string &, kit_tag *tag, std::string *problem)
{
    return kit_build_animations_text(std::string(source.begin(), source.end()), &tag->data, problem);
}
