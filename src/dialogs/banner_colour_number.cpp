#include "dialogs/banner_colour_number.h"

namespace {

struct number_value {
    dialog *window;
    i16 item;
    i32 minimum, maximum, value;
};

constexpr i32 MAXIMUM_NUMBER_VALUES = 64;
number_value values[MAXIMUM_NUMBER_VALUES];
i32 value_count;

number_value *find(dialog *window, i16 item, bool add)
{
    for (i32 i = 0; i < value_count; i++)
        if (values[i].window == window && values[i].item == item) return &values[i];
    if (!add || value_count == MAXIMUM_NUMBER_VALUES) return nullptr;
    values[value_count] = {window, item, 0, 0, 0};
    return &values[value_count++];
}

} // namespace

void set_number_value(dialog *window, i16 item, i32 minimum, i32 maximum, i32 value)
{
    number_value *number = find(window, item, true);
    if (!number) return;
    if (minimum != -1) number->minimum = minimum;
    if (maximum != -1) number->maximum = maximum;
    if (value != -1) number->value = value;
    if (number->maximum < number->minimum) number->maximum = number->minimum;
    if (number->value < number->minimum) number->value = number->minimum;
    if (number->value > number->maximum) number->value = number->maximum;
}

i32 get_number_value(dialog *window, i16 item)
{
    const number_value *number = find(window, item, false);
    return number ? number->value : 0;
}

void get_number_range(dialog *window, i16 item, i32 *minimum, i32 *maximum)
{
    const number_value *number = find(window, item, false);
    if (minimum) *minimum = number ? number->minimum : 0;
    if (maximum) *maximum = number ? number->maximum : 0;
}

void forget_number_values(dialog *window)
{
    i32 kept = 0;
    for (i32 i = 0; i < value_count; i++)
        if (values[i].window != window) values[kept++] = values[i];
    value_count = kept;
}
