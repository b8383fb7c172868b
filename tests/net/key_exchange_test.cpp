#include "net/key_exchange.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/random.h"

namespace {

const u8 test_key[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

}  // namespace

TEST(key_exchange, powers_match_hand_worked_values)
{
    struct power_case {
        i32 base, exponent, modulus, expected;
    };
    const power_case cases[] = {
        {51598, 0, 29640, 1},
        {51598, -5, 29640, 1},
        {51598, 1, 29640, 21958},   // the generator is above the modulus
        {51598, 2, 29640, 29524},   // 21958 * 21958 mod 29640
        {51598, 3, 29640, 1912},
        {21958, 12345, 29640, 10648},
        {3, 5, 7, 5},
        // Products past 32 bits: a 32-bit multiply gives other values.
        {2147483646, 2, 2147483647, 1},
        {2147483646, 3, 2147483647, 2147483646},
        {65537, 3, 2147483647, 327687},
    };
    for (const power_case &c : cases)
        EXPECT_EQ(power_modulo(c.base, c.exponent, c.modulus), c.expected)
            << c.base << "^" << c.exponent << " mod " << c.modulus;

    modular_power power = make_modular_power(KEY_EXCHANGE_MODULUS, KEY_EXCHANGE_GENERATOR);
    set_modular_power_private_exponent(&power, 3);
    EXPECT_EQ(modular_power_public_value(&power), 1912);
    EXPECT_EQ(modular_power_combine(&power, 21958), 1912);
}

TEST(key_exchange, private_exponents_are_chosen_once_below_the_modulus_less_one)
{
    for (i32 i = 0; i < 200; i++) {
        modular_power power = make_modular_power(KEY_EXCHANGE_MODULUS, KEY_EXCHANGE_GENERATOR);
        i32 first = modular_power_private_exponent(&power);
        ASSERT_GE(first, 0);
        ASSERT_LT(first, KEY_EXCHANGE_MODULUS - 1);
        ASSERT_EQ(modular_power_private_exponent(&power), first);
    }
}

TEST(key_exchange, both_sides_reach_the_same_key)
{
    set_global_random_seed(0x1234567);
    set_local_random_seed(0x89ABCDE);
    i32 differing_keys = 0;
    u8 last_shared[8] = {};
    for (i32 round = 0; round < 1000; round++) {
        u8 client_public[8], client_private[8], server_public[8], server_private[8];
        ASSERT_TRUE(generate_key_exchange(client_public, client_private));
        ASSERT_TRUE(generate_key_exchange(server_public, server_private));
        u8 client_shared[8], server_shared[8];
        compute_shared_key(client_shared, server_public, client_private);
        compute_shared_key(server_shared, client_public, server_private);
        ASSERT_EQ(std::memcmp(client_shared, server_shared, 8), 0) << "round " << round;
        for (i32 part = 0; part < 4; part++) {
            // Each 16-bit value is stored low byte first and stays below the modulus.
            ASSERT_LT(client_public[part * 2] | (client_public[part * 2 + 1] << 8), KEY_EXCHANGE_MODULUS);
            ASSERT_LT(client_shared[part * 2] | (client_shared[part * 2 + 1] << 8), KEY_EXCHANGE_MODULUS);
        }
        if (std::memcmp(client_shared, last_shared, 8) != 0) differing_keys++;
        std::memcpy(last_shared, client_shared, 8);
    }
    // Keys come from the system's random bytes, not a fixed or time-seeded sequence,
    // and leave the game's generators alone.
    EXPECT_GT(differing_keys, 990);
    EXPECT_EQ(get_global_random_seed(), 0x1234567u);
    EXPECT_EQ(get_local_random_seed(), 0x89ABCDEu);
}

TEST(key_exchange, shared_key_is_the_public_value_to_the_private_exponent)
{
    // Private exponents 1, 2, 3, 0 against a peer whose public values are known.
    const u8 own_private[8] = {1, 0, 2, 0, 3, 0, 0, 0};
    const u8 other_public[8] = {0xC6, 0x55, 0x03, 0x00, 0x03, 0x00, 0x34, 0x12};  // 21958, 3, 3, 0x1234
    u8 shared[8];
    compute_shared_key(shared, other_public, own_private);
    const u8 expected[8] = {0xC6, 0x55, 9, 0, 27, 0, 1, 0};
    EXPECT_EQ(std::memcmp(shared, expected, 8), 0);
}

TEST(encrypted_buffer, round_trips_keep_the_data_and_add_the_framing)
{
    for (i32 n : {0, 1, 7, 4072}) {
        std::vector<u8> data(static_cast<std::size_t>(n));
        for (i32 i = 0; i < n; i++) data[std::size_t(i)] = u8(i * 37 + 5);
        std::vector<u8> buffer(std::size_t(n) + 24, 0xEE);
        if (n) std::memcpy(buffer.data(), data.data(), data.size());
        ASSERT_EQ(encrypt_buffer(buffer.data(), n, n + 24, test_key), n + 24) << n;
        if (n >= 8) {
            EXPECT_NE(std::memcmp(buffer.data() + 12, data.data(), 8), 0) << "data left readable, n " << n;
        }
        ASSERT_EQ(decrypt_buffer(buffer.data(), n + 24, test_key), n) << n;
        if (n) {
            EXPECT_EQ(std::memcmp(buffer.data(), data.data(), data.size()), 0) << n;
        }
    }
}

TEST(encrypted_buffer, padding_differs_between_two_encryptions_of_the_same_data)
{
    u8 first[30] = {'h', 'e', 'l', 'l', 'o', 0};
    u8 second[30] = {'h', 'e', 'l', 'l', 'o', 0};
    ASSERT_EQ(encrypt_buffer(first, 6, sizeof first, test_key), 30);
    ASSERT_EQ(encrypt_buffer(second, 6, sizeof second, test_key), 30);
    EXPECT_NE(std::memcmp(first, second, 30), 0);
}

TEST(encrypted_buffer, refuses_what_does_not_fit_or_is_not_framed)
{
    u8 buffer[64] = {1, 2, 3, 4, 5, 6, 7};
    u8 before[64];
    std::memcpy(before, buffer, sizeof buffer);
    EXPECT_EQ(encrypt_buffer(buffer, 7, 7 + 23, test_key), -1);
    EXPECT_EQ(encrypt_buffer(buffer, -1, 64, test_key), -1);
    EXPECT_EQ(encrypt_buffer(buffer, 2147483640, 64, test_key), -1);
    EXPECT_EQ(std::memcmp(buffer, before, sizeof buffer), 0) << "a refused encryption changed the buffer";

    ASSERT_EQ(encrypt_buffer(buffer, 7, 7 + 24, test_key), 31);
    u8 sealed[31];
    std::memcpy(sealed, buffer, sizeof sealed);
    // Short packets in buffers of their own size, so that a read past them shows.
    for (i32 length : {23, 12, 5, 1}) {
        std::vector<u8> tail(sealed + 31 - length, sealed + 31);
        EXPECT_EQ(decrypt_buffer(tail.data(), length, test_key), -1) << length;
    }
    EXPECT_EQ(decrypt_buffer(buffer, 0, test_key), -1);
    EXPECT_EQ(decrypt_buffer(buffer, -24, test_key), -1);

    // One changed byte anywhere in a framing constant's reach, or another key, fails.
    for (i32 at : {0, 4, 11, 19, 30}) {
        std::memcpy(buffer, sealed, sizeof sealed);
        buffer[at] ^= 0x40;
        // The passes spread a change, so flipping any byte spoils a constant.
        EXPECT_EQ(decrypt_buffer(buffer, 31, test_key), -1) << "byte " << at;
    }
    std::memcpy(buffer, sealed, sizeof sealed);
    u8 other_key[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x89};
    EXPECT_EQ(decrypt_buffer(buffer, 31, other_key), -1);
    std::memcpy(buffer, sealed, sizeof sealed);
    EXPECT_EQ(decrypt_buffer(buffer, 31, test_key), 7);
    EXPECT_EQ(std::memcmp(buffer, before, 7), 0);
}

TEST(encrypted_buffer, a_stored_ciphertext_decrypts)
{
    // "Kest" under the test key with the random words 01 02 03 04 and A0 B0 C0 D0,
    // worked through the framing and the three passes outside this code base.
    u8 stored[28] = {0xFD, 0x39, 0xFE, 0x8B, 0xE0, 0xF7, 0x75, 0x5F, 0xA7, 0xDB, 0x39, 0x08, 0xF8, 0x7C,
                     0x0C, 0x86, 0xC8, 0x84, 0xF3, 0x0E, 0xD7, 0x4C, 0x66, 0x75, 0x8C, 0x33, 0x16, 0xE9};
    ASSERT_EQ(decrypt_buffer(stored, sizeof stored, test_key), 4);
    EXPECT_EQ(std::memcmp(stored, "Kest", 4), 0);
}

TEST(password_scrambling, matches_hand_worked_outputs)
{
    u8 key[16];
    for (i32 i = 0; i < 16; i++) key[i] = u8(0x10 + i);
    struct scramble_case {
        const char *password;
        u8 expected[16];
    };
    const scramble_case cases[] = {
        // 15 characters and the terminator fill the 16 bytes.
        {"abcdefghijklmno",
         {0x71, 0x1D, 0xF8, 0x1F, 0xD4, 0x07, 0xBE, 0x0F, 0xE8, 0xEF, 0x2A, 0x07, 0x94, 0xE7, 0x66, 0xBF}},
        // Longer passwords use their first 15 characters.
        {"abcdefghijklmnopq",
         {0x71, 0x1D, 0xF8, 0x1F, 0xD4, 0x07, 0xBE, 0x0F, 0xE8, 0xEF, 0x2A, 0x07, 0x94, 0xE7, 0x66, 0xBF}},
        // Short: the '#' bytes after the terminator are scrambled too.
        // out[0] = 'p' ^ 0x10 = 0x60; out[1] = ((0x60 ^ ('w' ^ 0x11)) * 0x60 as signed bytes) ^ 0xFF = 0xBF.
        {"pw", {0x60, 0xBF, 0x13, 0x53, 0xD6, 0x11, 0xEF, 0x63, 0x02, 0xB5, 0x33, 0xD3, 0xBE, 0x89, 0x27, 0x83}},
        {"", {0x10, 0xDF, 0x72, 0x69, 0xCB, 0x09, 0x30, 0x6F, 0x97, 0xF1, 0x94, 0xC3, 0xAB, 0x49, 0x28, 0x87}},
    };
    for (const scramble_case &c : cases) {
        u8 out[16];
        ASSERT_TRUE(scramble_password(c.password, key, out, PASSWORD_SCRAMBLED)) << c.password;
        EXPECT_EQ(std::memcmp(out, c.expected, 16), 0) << c.password;
    }

    u8 plain[16];
    ASSERT_TRUE(scramble_password("abcdefghijklmnopq", key, plain, PASSWORD_PLAIN));
    EXPECT_EQ(std::memcmp(plain, "abcdefghijklmno", 16), 0);  // the 16th byte is the terminator
    ASSERT_TRUE(scramble_password("pw", key, plain, PASSWORD_PLAIN));
    EXPECT_EQ(std::memcmp(plain, "pw\0#############", 16), 0);
}

TEST(password_scrambling, an_unknown_type_zeroes_the_output_and_fails)
{
    u8 key[16] = {};
    for (i32 type : {2, -1, 255}) {
        u8 out[16];
        std::memset(out, 0xAB, sizeof out);
        EXPECT_FALSE(scramble_password("secret", key, out, type)) << type;
        for (u8 byte : out) ASSERT_EQ(byte, 0) << type;
    }
}
