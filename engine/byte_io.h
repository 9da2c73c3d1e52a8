/*
 * Builds and splits unsigned integers byte by byte with shifts, so results depend on neither the
 * host's byte order nor the alignment of p. The caller must supply 2, 4 or 8 accessible bytes,
 * matching the width.
 */
#pragma once
// The one place that knows byte order. DBF headers and CDX node fields are
// little-endian; FPT headers and CDX interior pointers are big-endian.
#include <cstdint>

namespace engine {

inline uint16_t readLE16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t readLE32(const unsigned char* p)
{
    // Each byte is widened before shifting; as a promoted int, 0x80 << 24 would reach the sign
    // bit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint16_t readBE16(const unsigned char* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t readBE32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
// The uint8_t cast keeps the low 8 bits: 0x1234 is stored as 34 12.
inline void writeLE16(unsigned char* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void writeLE32(unsigned char* p, uint32_t v)
{
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void writeBE16(unsigned char* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void writeBE32(unsigned char* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline uint64_t readBE64(const unsigned char* p)
{
    // Widening must precede the shift, since shifting a 32-bit value by 32 is undefined.
    return (uint64_t(readBE32(p)) << 32) | readBE32(p + 4);
}
inline void writeBE64(unsigned char* p, uint64_t v)
{
    writeBE32(p, uint32_t(v >> 32)); writeBE32(p + 4, uint32_t(v));
}

} // namespace engine
