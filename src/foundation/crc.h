// CRC-32 over the reflected IEEE 802.3 polynomial, started at 0xFFFFFFFF and
// never complemented at the end: monolithic tag files store it that way.
#pragma once

#include "platform/basic_types.h"

void crc_start(u32 *crc);
void crc_update(u32 *crc, const void *bytes, i32 count);
