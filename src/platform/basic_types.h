// The integer types, four-character codes and NONE that every module shares.
#pragma once

#include <cstddef>
#include <cstdint>

typedef std::int8_t i8;
typedef std::uint8_t u8;
typedef std::int16_t i16;
typedef std::uint16_t u16;
typedef std::int32_t i32;
typedef std::uint32_t u32;
typedef std::int64_t i64;
typedef std::uint64_t u64;
typedef float f32;

// A four-character code such as 'mesh': written most significant byte first.
typedef u32 tag;

// -1 means "none" for codes, indices and identifiers alike.
constexpr i32 NONE = -1;
constexpr tag NONE_TAG = 0xFFFFFFFFu;

constexpr tag make_tag(char a, char b, char c, char d)
{
    return (u32(u8(a)) << 24) | (u32(u8(b)) << 16) | (u32(u8(c)) << 8) | u32(u8(d));
}
static_assert(make_tag('m', 'e', 's', 'h') == u32('mesh'));

template <typename T, std::size_t N>
constexpr std::size_t count_of(const T (&)[N]) { return N; }
