// Reading and writing single PCM samples of every sample type this layer handles, shared by the
// gain and tempo processors. Internal to platform/audio.
#pragma once

#include <cstdint>
#include <cstring>

namespace orvik::audio::detail {

// Signed value of a packed little-endian 24-bit sample.
inline int32_t LoadS24(const uint8_t* p) {
  uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
  return static_cast<int32_t>(v << 8) >> 8;  // sign-extend from bit 23
}

inline void StoreS24(uint8_t* p, int32_t v) {
  p[0] = static_cast<uint8_t>(v & 0xff);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xff);
  p[2] = static_cast<uint8_t>((v >> 16) & 0xff);
}

template <typename T>
inline T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <typename T>
inline void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

}  // namespace orvik::audio::detail
