// The "picture" data kind: a screen-sized picture written as a JPEG stream
// ('jpeg' tags) from a short recipe, so that a full-screen picture is smooth
// at the size it is shown without a picture file of that size in the sources.
//
//   size <width> <height>
//   base "<netpbm file>"        a small picture, scaled smoothly to the size
//   shade <left> <top> <right> <bottom> darkness <0..1> soft <s>
//                               darkens an area (fractions of the picture),
//                               its edges blended over s, where text is read
//   grain <amplitude> seed <n>  fixed light and dark specks over the whole
#pragma once

#include "kit/content_kit.h"

#include <string>
#include <vector>

bool kit_build_picture(const std::vector<u8> &source, const std::string &folder, kit_tag *tag, std::string *problem);
