// orvik-mktlb DESCRIPTION OUTPUT: builds a type library from its text description (the form is
// described in typelib_writer.h) at build time. Exits 0 on success; otherwise prints the fault
// with its line and exits 1, leaving any earlier OUTPUT in place.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "orvik/platform/registry/typelib_writer.h"
#include "orvik/platform/win32/paths.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: orvik-mktlb DESCRIPTION OUTPUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "orvik-mktlb: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  orvik::platform::TypeLibDescription lib;
  std::string error;
  if (FAILED(orvik::platform::ParseTypeLibSource(text.str(), &lib, &error))) {
    std::fprintf(stderr, "%s:%s\n", argv[1], error.c_str() + 5);  // "line N: ..." as "FILE:N: ..."
    return 1;
  }
  HRESULT hr = orvik::platform::WriteTypeLibFile(lib, orvik::platform::Utf8ToWide(argv[2]));
  if (FAILED(hr)) {
    std::fprintf(stderr, "orvik-mktlb: cannot write %s (0x%08X)\n", argv[2], static_cast<unsigned>(hr));
    return 1;
  }
  return 0;
}
