// Stream test data whose every offset has a recognisable value.
#pragma once

#include <cstddef>
#include <string>

namespace orvik::testing {

// Bytes 0, 1, 2, ... so every offset has a recognisable value.
inline std::string CountingBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  return bytes;
}

}  // namespace orvik::testing
