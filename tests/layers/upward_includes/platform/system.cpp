// The platform's base including SDL, which only video and audio link.
#include "platform/basic_types.h"

#include <SDL.h>
