// Little- and big-endian fields read from a byte buffer. The caller has
// checked that the field lies inside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// Builds each value from single bytes by shifting, so a field may start at an odd offset and the
// host's byte order does not matter.
inline std::uint16_t read_u16_le(const unsigned char* data,
                                 std::size_t offset) {
  return static_cast<std::uint16_t>(data[offset] | (data[offset + 1] << 8));
}

inline std::uint32_t read_u32_le(const unsigned char* data,
                                 std::size_t offset) {
  // Widened before shifting: as a promoted int, a top byte of 0x80 or more would shift into the
  // sign bit.
  return static_cast<std::uint32_t>(data[offset]) |
         (static_cast<std::uint32_t>(data[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(data[offset + 2]) << 16) |
         (static_cast<std::uint32_t>(data[offset + 3]) << 24);
}

inline std::int32_t read_s32_le(const unsigned char* data, std::size_t offset) {
  // Keeps the bit pattern, so FF FF FF FF reads as -1.
  return static_cast<std::int32_t>(read_u32_le(data, offset));
}

inline std::uint32_t read_u32_be(const unsigned char* data,
                                 std::size_t offset) {
  // Bytes 00 00 01 00 give 256 here, 65536 in read_u32_le.
  return (static_cast<std::uint32_t>(data[offset]) << 24) |
         (static_cast<std::uint32_t>(data[offset + 1]) << 16) |
         (static_cast<std::uint32_t>(data[offset + 2]) << 8) |
         static_cast<std::uint32_t>(data[offset + 3]);
}
