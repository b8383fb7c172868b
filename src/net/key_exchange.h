// The game finder's key exchange, the framing and scrambling of its packets
// and the scrambling of the login password. The wire format is the finder
// protocol's and is kept for its peers; it hides nothing from anyone who
// watches the traffic (a 16-bit exchange any observer can solve) and must not
// be counted on to keep a password or a packet private.
#pragma once

#include "platform/basic_types.h"

enum : i32 {
    KEY_EXCHANGE_MODULUS = 29640,
    KEY_EXCHANGE_GENERATOR = 51598,
    KEY_EXCHANGE_SIZE = 8,  // public, private and shared keys: four 16-bit values, low byte first
    ENCRYPTION_FRAMING_SIZE = 24,
    SCRAMBLED_PASSWORD_SIZE = 16,
    PASSWORD_SCRAMBLE_KEY_SIZE = 16,
    // Characters of a password that are used; the rest are ignored.
    PASSWORD_MAXIMUM_LENGTH = 15,
};

// The two framing constants around the data of an encrypted buffer; the
// game-finder server uses the same bytes.
inline constexpr u8 encryption_leading_constant[8] = {0x5A, 0x3C, 0x96, 0xE1, 0x0F, 0x78, 0xC3, 0x2D};
inline constexpr u8 encryption_trailing_constant[8] = {0xD2, 0x4B, 0x87, 0x1E, 0xF0, 0x69, 0xA5, 0x3C};

enum password_scramble_type : i32 {
    PASSWORD_PLAIN = 0,
    PASSWORD_SCRAMBLED = 1,
};

// One side of an exchange: base to a private exponent modulo the modulus.
struct modular_power {
    i32 modulus;
    i32 base;
    i32 private_exponent;  // -1 until chosen
};

modular_power make_modular_power(i32 modulus, i32 base);
// Chosen on first use, uniformly below modulus - 1; -1 when no random bytes.
i32 modular_power_private_exponent(modular_power *power);
void set_modular_power_private_exponent(modular_power *power, i32 exponent);
i32 modular_power_public_value(modular_power *power);
// The other side's public value to our private exponent.
i32 modular_power_combine(modular_power *power, i32 other_public_value);
// base to exponent modulo modulus, products in 64 bits; 1 for an exponent of
// 0 or less. The modulus must be positive.
i32 power_modulo(i32 base, i32 exponent, i32 modulus);

// False only when the system gives no random bytes.
bool generate_key_exchange(u8 public_key[KEY_EXCHANGE_SIZE], u8 private_key[KEY_EXCHANGE_SIZE]);
void compute_shared_key(u8 shared_key[KEY_EXCHANGE_SIZE], const u8 other_public_key[KEY_EXCHANGE_SIZE],
                        const u8 own_private_key[KEY_EXCHANGE_SIZE]);

// Frames and scrambles the first length bytes of buffer in place: length + 24
// bytes, or -1 (buffer untouched) when length is negative, the result would
// not fit in capacity, or no random bytes could be had.
i32 encrypt_buffer(u8 *buffer, i32 length, i32 capacity, const u8 key[KEY_EXCHANGE_SIZE]);
// Undoes encrypt_buffer in place: the data length, the data at the front; -1
// when length is below 24 or a framing constant does not come back.
i32 decrypt_buffer(u8 *buffer, i32 length, const u8 key[KEY_EXCHANGE_SIZE]);

// The 16 login bytes for a password (at most 15 characters used) under the
// server's key. An unknown type zeroes the output and fails.
bool scramble_password(const char *password, const u8 key[PASSWORD_SCRAMBLE_KEY_SIZE],
                       u8 out[SCRAMBLED_PASSWORD_SIZE], i32 type);
