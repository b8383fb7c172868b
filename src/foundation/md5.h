// MD5 digests (RFC 1321): the logo keys and the logo cache's own check.
#pragma once

#include "platform/basic_types.h"

constexpr i32 MD5_DIGEST_SIZE = 16;

// The digest of size bytes at data; a negative size digests nothing.
void md5_digest(const void *data, i32 size, u8 digest[MD5_DIGEST_SIZE]);
