// The demo's readable sources under content/, built by the kit into the tags
// that dialog and screen tests mount: a file's text, an interface collection,
// the interface's text face and a string list; and the small face that tests
// measure and draw their own dialogs' text in.
#pragma once

#include "kit/content_kit.h"

#include <string>
#include <vector>

// The text of a file under content/ ("fonts/k3s1.font"); a failure of the
// running test when it cannot be read.
std::string read_content(const std::string &name);

// interface/<name>.collection as the '.256' tag `name` of subgroup `code`.
kit_tag content_collection_tag(tag code, const std::string &name);

// The plain face of fonts/k3s1.font (its style variants are other tags) as
// the interface's font "interface 10".
kit_tag content_interface_font_tag();

// strings/<code>.txt as the 'stli' tag `name` of subgroup `code`.
kit_tag content_string_list_tag(tag code, const std::string &name);

// DejaVu Sans at 10 pixels, printable ASCII in Mac Roman; false with the
// kit's problem.
bool build_small_test_font(std::vector<u8> *font, std::string *problem);
