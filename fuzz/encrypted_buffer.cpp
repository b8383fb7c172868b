// Arbitrary encrypted packets and login passwords: decryption refuses what is
// not framed, writes only inside the packet, and what it accepts encrypts
// and decrypts back to the same data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/key_exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 9 || size > 8192) return 0;
    u8 key[KEY_EXCHANGE_SIZE];
    std::memcpy(key, data, sizeof key);
    const i32 type = data[8] % 4;
    std::vector<u8> packet(data + 9, data + size);
    const i32 length = i32(packet.size());

    i32 result = decrypt_buffer(packet.data(), length, key);
    if (result != -1 && result != length - ENCRYPTION_FRAMING_SIZE) std::abort();
    if (result >= 0) {
        std::vector<u8> plain(packet.begin(), packet.begin() + result);
        std::vector<u8> again(static_cast<std::size_t>(length));
        if (result) std::memcpy(again.data(), plain.data(), plain.size());
        if (encrypt_buffer(again.data(), result, length, key) != length) std::abort();
        if (decrypt_buffer(again.data(), length, key) != result) std::abort();
        if (result && std::memcmp(again.data(), plain.data(), plain.size()) != 0) std::abort();
    }

    // The packet's bytes as a password, with or without a terminator.
    std::string password(reinterpret_cast<const char *>(data + 9), size - 9);
    u8 scramble_key[PASSWORD_SCRAMBLE_KEY_SIZE] = {};
    std::memcpy(scramble_key, data, sizeof key);
    u8 out[SCRAMBLED_PASSWORD_SIZE];
    bool scrambled = scramble_password(password.c_str(), scramble_key, out, type);
    if (scrambled != (type <= 1)) std::abort();
    if (!scrambled)
        for (u8 byte : out)
            if (byte) std::abort();
    return 0;
}
