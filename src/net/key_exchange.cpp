/*
 * Agrees on an eight-byte key with a peer, then uses it to wrap and unwrap packets in place; a
 * separate routine prepares login passwords. generate_key_exchange makes a key pair from four
 * independent small exponentiations, and compute_shared_key joins one side's private half with the
 * other side's public half, part by part. encrypt_buffer adds framing, mixes neighbouring bytes in
 * two passes and applies the key last, and decrypt_buffer takes those steps back in exactly the
 * opposite order. A change to one of the pair needs the mirrored change in the other.
 */
#include "net/key_exchange.h"

#include <climits>
#include <cstring>

#include "foundation/errors.h"
#include "platform/platform_system.h"

namespace {

void put_u16_low_first(u8 *bytes, u32 value)
{
    bytes[0] = u8(value & 0xFF);
    bytes[1] = u8((value >> 8) & 0xFF);
}

u16 get_u16_low_first(const u8 *bytes)
{
    return u16(bytes[0] | (bytes[1] << 8));
}

// XOR undoes itself, so both directions call this. The mask stands in for a modulo only because
// the key size is a power of two: byte 9 uses key[9 & 7], which is key[1].
void apply_key(u8 *buffer, i32 length, const u8 key[KEY_EXCHANGE_SIZE])
{
    static_assert((KEY_EXCHANGE_SIZE & (KEY_EXCHANGE_SIZE - 1)) == 0);
    for (i32 i = 0; i < length; i++) buffer[i] ^= key[i & (KEY_EXCHANGE_SIZE - 1)];
}

// The filler words around the framing only make two sealings of the same
// bytes differ; they hide nothing, so a generator seeded once per thread
// serves instead of a system call for every packet (the game-finder server
// seals one for every player of a room at each line of chat).
bool framing_filler(u8 words[8])
{
    thread_local u64 state = 0;
    thread_local bool seeded = false;
    // The state is per thread, so no lock is needed. A failed seeding leaves seeded false, and the
    // next call tries again.
    if (!seeded) {
        if (!platform_random_bytes(&state, sizeof state)) return false;
        seeded = true;
    }
    // splitmix64
    state += 0x9E3779B97F4A7C15ULL;
    u64 mixed = state;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ULL;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBULL;
    mixed ^= mixed >> 31;
    std::memcpy(words, &mixed, 8);
    return true;
}

}  // namespace

modular_power make_modular_power(i32 modulus, i32 base)
{
    return modular_power{modulus, base, -1};
}

i32 modular_power_private_exponent(modular_power *power)
{
    // A chosen exponent is kept, so later calls on the same object agree with each other. With
    // modulus 29640 the remainder lies in 0 to 29638, which fits a 16-bit key part.
    if (power->private_exponent < 0 && power->modulus > 1) {
        u32 word = 0;
        if (!platform_random_bytes(&word, sizeof word)) return -1;
        power->private_exponent = i32(word % u32(power->modulus - 1));
    }
    return power->private_exponent;
}

void set_modular_power_private_exponent(modular_power *power, i32 exponent)
{
    power->private_exponent = exponent;
}

// Square and multiply, one exponent bit per turn. For 3 to the 5 modulo 7, bit 0 makes the result
// 3, the square goes 3, 2, 4, and bit 2 gives 3 * 4 % 7 = 5.
i32 power_modulo(i32 base, i32 exponent, i32 modulus)
{
    if (modulus <= 0) return 0;
    if (exponent <= 0) return 1;
    i64 square = i64(base) % modulus;
    // The remainder of a negative base is negative in C++, so it is moved into 0 to modulus - 1.
    if (square < 0) square += modulus;
    i64 result = 1 % modulus;
    for (u32 rest = u32(exponent); rest; rest >>= 1) {
        if (rest & 1) result = result * square % modulus;
        square = square * square % modulus;
    }
    return i32(result);
}

i32 modular_power_public_value(modular_power *power)
{
    return power_modulo(power->base, modular_power_private_exponent(power), power->modulus);
}

i32 modular_power_combine(modular_power *power, i32 other_public_value)
{
    return power_modulo(other_public_value, modular_power_private_exponent(power), power->modulus);
}

bool generate_key_exchange(u8 public_key[KEY_EXCHANGE_SIZE], u8 private_key[KEY_EXCHANGE_SIZE])
{
    for (i32 part = 0; part < KEY_EXCHANGE_SIZE / 2; part++) {
        modular_power power = make_modular_power(KEY_EXCHANGE_MODULUS, KEY_EXCHANGE_GENERATOR);
        i32 exponent = modular_power_private_exponent(&power);
        // Clears the parts already written too, so a failure never leaves half a key pair.
        if (exponent < 0) {
            std::memset(public_key, 0, KEY_EXCHANGE_SIZE);
            std::memset(private_key, 0, KEY_EXCHANGE_SIZE);
            return false;
        }
        put_u16_low_first(public_key + part * 2, u32(modular_power_public_value(&power)));
        put_u16_low_first(private_key + part * 2, u32(exponent));
    }
    return true;
}

// Both sides reach the same value because raising the base to a and then b equals raising it to b
// and then a, modulo the same number.
void compute_shared_key(u8 shared_key[KEY_EXCHANGE_SIZE], const u8 other_public_key[KEY_EXCHANGE_SIZE],
                        const u8 own_private_key[KEY_EXCHANGE_SIZE])
{
    for (i32 part = 0; part < KEY_EXCHANGE_SIZE / 2; part++) {
        modular_power power = make_modular_power(KEY_EXCHANGE_MODULUS, KEY_EXCHANGE_GENERATOR);
        set_modular_power_private_exponent(&power, get_u16_low_first(own_private_key + part * 2));
        i32 value = modular_power_combine(&power, get_u16_low_first(other_public_key + part * 2));
        put_u16_low_first(shared_key + part * 2, u32(value));
    }
}

i32 encrypt_buffer(u8 *buffer, i32 length, i32 capacity, const u8 key[KEY_EXCHANGE_SIZE])
{
    // The upper bound is tested before the addition, which could otherwise overflow.
    if (!buffer || length < 0 || length > INT_MAX - ENCRYPTION_FRAMING_SIZE) return -1;
    const i32 total = length + ENCRYPTION_FRAMING_SIZE;
    if (capacity < total) return -1;
    u8 words[8];
    if (!framing_filler(words)) return -1;

    // The data must move before the front is written over, and the ranges may overlap. For length
    // 5 the 29 bytes are filler 0-3, leading constant 4-11, data 12-16, trailing constant 17-24,
    // filler 25-28.
    std::memmove(buffer + 12, buffer, std::size_t(length));
    std::memcpy(buffer, words, 4);
    std::memcpy(buffer + 4, encryption_leading_constant, 8);
    std::memcpy(buffer + 12 + length, encryption_trailing_constant, 8);
    std::memcpy(buffer + 20 + length, words + 4, 4);

    // The two passes walk the buffer as a ring; the wrapping steps are taken
    // apart so that the long middle needs no division.
    const i32 n = total;
    for (i32 i = 0; i < n - 2; i++) {
        buffer[i] ^= buffer[i + 1];
        buffer[i + 2] ^= buffer[i];
    }
    // For n = 24 the last two steps reach round to the front: i = 22 changes byte 0, and i = 23
    // reads byte 0 and changes byte 1.
    for (i32 i = n - 2; i < n; i++) {
        buffer[i] ^= buffer[(i + 1) % n];
        buffer[(i + 2) % n] ^= buffer[i];
    }
    for (i32 i = n - 1; i >= 3; i--) {
        buffer[i] ^= buffer[i - 1];
        buffer[i - 3] ^= buffer[i];
    }
    for (i32 i = 2; i >= 0; i--) {
        buffer[i] ^= buffer[(i + n - 1) % n];
        buffer[(i + n - 3) % n] ^= buffer[i];
    }
    apply_key(buffer, n, key);
    return total;
}

i32 decrypt_buffer(u8 *buffer, i32 length, const u8 key[KEY_EXCHANGE_SIZE])
{
    if (!buffer || length < ENCRYPTION_FRAMING_SIZE) return -1;
    const i32 n = length;
    apply_key(buffer, n, key);
    // Undoes the second pass from its last step, i = 0, upwards. Within each step the two XORs are
    // swapped as well, since buffer[i] must still hold the value that was mixed into its
    // neighbour.
    for (i32 i = 0; i < 3; i++) {
        buffer[(i + n - 3) % n] ^= buffer[i];
        buffer[i] ^= buffer[(i + n - 1) % n];
    }
    for (i32 i = 3; i < n; i++) {
        buffer[i - 3] ^= buffer[i];
        buffer[i] ^= buffer[i - 1];
    }
    // Undoes the first pass downwards, beginning with the wrapping steps that ran last.
    for (i32 i = n - 1; i >= n - 2; i--) {
        buffer[(i + 2) % n] ^= buffer[i];
        buffer[i] ^= buffer[(i + 1) % n];
    }
    for (i32 i = n - 3; i >= 0; i--) {
        buffer[i + 2] ^= buffer[i];
        buffer[i] ^= buffer[i + 1];
    }
    const i32 data_length = n - ENCRYPTION_FRAMING_SIZE;
    // The buffer has been rewritten by now, so after a mismatch the received bytes are gone. The
    // filler words are not checked.
    if (std::memcmp(buffer + 4, encryption_leading_constant, 8) != 0 ||
        std::memcmp(buffer + 12 + data_length, encryption_trailing_constant, 8) != 0)
        return -1;
    std::memmove(buffer, buffer + 12, std::size_t(data_length));
    return data_length;
}

bool scramble_password(const char *password, const u8 key[PASSWORD_SCRAMBLE_KEY_SIZE],
                       u8 out[SCRAMBLED_PASSWORD_SIZE], i32 type)
{
    u8 work[SCRAMBLED_PASSWORD_SIZE];
    std::memset(work, '#', sizeof work);
    // The text and its terminator must fit the 16 bytes the server compares.
    std::size_t used = password ? strnlen(password, PASSWORD_MAXIMUM_LENGTH) : 0;
    if (used) std::memcpy(work, password, used);
    // At most 15 characters are copied, so the terminator stays inside work. "abc" becomes those
    // three bytes, a zero and twelve '#'; a null password counts as empty.
    work[used] = 0;

    switch (type) {
    case PASSWORD_PLAIN:
        std::memcpy(out, work, sizeof work);
        return true;
    case PASSWORD_SCRAMBLED:
        for (i32 i = 0; i < SCRAMBLED_PASSWORD_SIZE; i++) out[i] = work[i] ^ key[i];
        for (i32 i = 1; i < SCRAMBLED_PASSWORD_SIZE; i++) out[i] ^= out[i - 1];
        // Each product uses the previous byte as already replaced, so the order matters. Bytes 2,
        // 3, 1 give 2 * 3 = 6, inverted to 0xF9; read as -7, times 1, that inverts to 0x06.
        for (i32 i = 1; i < SCRAMBLED_PASSWORD_SIZE; i++) {
            i32 product = i32(i8(out[i])) * i32(i8(out[i - 1]));
            out[i] = u8(product & 0xFF) ^ 0xFF;
        }
        return true;
    default:
        // Whatever the output held must not go out as a login.
        std::memset(out, 0, SCRAMBLED_PASSWORD_SIZE);
        log_message("key_exchange", __LINE__, "Unknown authentication type: %d", type);
        return false;
    }
}
