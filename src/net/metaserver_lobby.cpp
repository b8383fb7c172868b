#include "net/metaserver_lobby.h"

void handle_metaserver_event(i32 event, const u8 *data, i16 length, void *status_block) {
    (void)event;
    (void)data;
    (void)length;
    (void)status_block;
}
