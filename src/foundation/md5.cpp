/*
 * Digests one buffer in a single call; null or empty data gives the digest of nothing.
 */
#include "foundation/md5.h"

#include <md5.h>

void md5_digest(const void *data, i32 size, u8 digest[MD5_DIGEST_SIZE])
{
    MD5_CTX context;
    MD5Init(&context);
    if (data && size > 0) MD5Update(&context, static_cast<const u8 *>(data), std::size_t(size));
    MD5Final(digest, &context);
}
