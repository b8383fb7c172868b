// SDL's desktop behind the system layer's message boxes, screen saver switch
// and cursor warp (platform_system.h): installed when video starts, and by the
// game's entry before anything can fail, so that a start-up error still shows
// its box.
#pragma once

void install_video_desktop();
