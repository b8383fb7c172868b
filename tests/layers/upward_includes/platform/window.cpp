// Video may include the base, SDL and OpenGL, but not audio.
#include "platform/audio_device.h"
#include "platform/sockets.h"

#include <GL/gl.h>
#include <SDL.h>
