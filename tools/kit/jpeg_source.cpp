/*
 * Feeds the netpbm reader's picture to the encoder; a failed read skips the encode, and the
 * failing step reports the problem.
 */
#include "kit/jpeg_source.h"

#include "kit/jpeg_encoder.h"
#include "kit/netpbm.h"

bool kit_build_jpeg(const std::vector<u8> &source, const std::string &, kit_tag *tag, std::string *problem)
{
    kit_picture picture;
    return kit_read_netpbm(source, &picture, problem) &&
           kit_encode_jpeg(picture.pixels.data(), picture.width, picture.height, picture.components, KIT_JPEG_QUALITY,
               &tag->data, problem);
}
