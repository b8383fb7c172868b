/*
 * Hashes fixed strings with md5_digest and compares the digests, turned into lower-case hex by a
 * small helper, with the published values. It also pins what a negative length does.
 */
#include "foundation/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string hex(const u8 digest[MD5_DIGEST_SIZE])
{
    std::string text;
    // Two hex digits and the terminator that snprintf writes.
    char pair[3];
    for (i32 i = 0; i < MD5_DIGEST_SIZE; i++) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        text += pair;
    }
    return text;
}

}  // namespace

// RFC 1321's test suite, the 80-byte input crossing a block boundary.
TEST(md5, digests_match_the_reference_values)
{
    // The 62-character row fits one 64-byte block, but its padding and length field do not, so it
    // needs a second one.
    struct row {
        const char *input;
        const char *digest;
    } rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const row &entry : rows) {
        u8 digest[MD5_DIGEST_SIZE];
        md5_digest(entry.input, i32(std::string(entry.input).size()), digest);
        EXPECT_EQ(hex(digest), entry.digest) << '"' << entry.input << '"';
    }
    u8 digest[MD5_DIGEST_SIZE];
    // A negative length counts as zero bytes, although the pointer has three to read.
    md5_digest("abc", -1, digest);
    EXPECT_EQ(hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
}
