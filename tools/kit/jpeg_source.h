// The "jpeg" data kind: a netpbm picture (kit/netpbm.h), grey or colour,
// written as a JPEG stream at the kit's quality, as 'jpeg' tags hold them.
#pragma once

#include "kit/content_kit.h"

#include <string>
#include <vector>

bool kit_build_jpeg(const std::vector<u8> &source, const std::string &folder, kit_tag *tag, std::string *problem);
