// The `fields "<source>"` kind: a fixed-size definition written from lines of
// "<field> <values...>" through its group's record and descriptor.
#include "kit/data_kinds.h"
#include "kit/record_fields.h"

#include "foundation/strings.h"

// Builds one record from text: the group tag selects its layout, each statement sets fields in a
// local buffer, and only a fully read buffer is swapped and moved into *data, so a failure leaves
// *data alone.
bool kit_build_fields_text(const std::string &text, tag group_tag, std::vector<u8> *data, std::string *problem)
{
    const kit_record *record = kit_find_field_record(group_tag);
    if (!record) {
        *problem = "the fields kind knows no record of group '" + std::string(tag_to_string(group_tag)) + "'";
        return false;
    }
    std::vector<u8> bytes = kit_new_record(*record);
    const bool read = kit_read_statements(text,
        [&](const std::vector<std::string> &words, std::string *why) {
            bool ok = true;
            // One line may set several fields; the loop ends only because each call moves `at`
            // past the words it used.
            for (std::size_t at = 0; ok && at < words.size();)
                ok = kit_set_record_field(*record, &bytes, words, &at, why);
            return ok;
        },
        problem);
    if (!read) return false;
    kit_swap_record(*record, &bytes);
    *data = std::move(bytes);
    return true;
}

bool kit_build_fields(const std::vector<u8> &source, const std::string &, kit_tag *tag, std::string *problem)
{
    return kit_build_fields_text(std::string(source.begin(), source.end()), tag->group_tag, &tag->data, problem);
}
