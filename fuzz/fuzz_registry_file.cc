// Parses the input as the registry file's text, as the store does with the file it loads. A file
// accepted must come back unchanged through the writer: what is saved is what is read again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "registry_tree.h"

namespace reg = orvik::platform::registry_internal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  reg::Key root;
  std::string error;
  if (!reg::ParseRegistry(text, &root, &error)) {
    if (error.empty()) {
      std::fprintf(stderr, "a refused registry file gave no error text\n");
      std::abort();
    }
    return 0;
  }
  const std::string saved = reg::SerializeRegistry(root);
  reg::Key again;
  error.clear();
  if (!reg::ParseRegistry(saved, &again, &error)) {
    std::fprintf(stderr, "the writer's output was refused: %s\n", error.c_str());
    std::abort();
  }
  if (reg::SerializeRegistry(again) != saved) {
    std::fprintf(stderr, "a saved registry changed when read back\n");
    std::abort();
  }
  return 0;
}
