// A seat that misbehaves, breaks its stream or comes late to the end barrier.
#pragma once

#include "platform/basic_types.h"

namespace net_peer {

// The packets this seat sent, for a misbehaving joiner to send again later (a send observer).
void keep_sent_packet(const u8 *packet, i32 length);
// A frame the host cannot read past: the host drops this seat.
void corrupt_the_stream();
// Forged, malformed and replayed packets a misbehaving joiner sends, one round of them.
void misbehave(u32 round);
// A joiner comes late to the end barrier, its connection kept alive meanwhile.
void late_for_the_end_barrier(u32 late_ms, bool misbehaving);

}  // namespace net_peer
