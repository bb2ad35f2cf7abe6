// orvik-regsvr [-u] MODULE: loads an in-process server module, runs its DllRegisterServer (or,
// with -u, DllUnregisterServer) against the registry named by ORVIK_REGISTRY, and prints one line
// with the outcome and its HRESULT. Exit status: 0 success, 1 the call failed, 2 bad usage, 3 the
// module cannot be loaded or lacks the entry point.
#include <cstdio>
#include <cstring>
#include <string>

#include "hresult_text.h"
#include "orvik/platform/registry/registry.h"
#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/modules.h"
#include "orvik/platform/win32/paths.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitLoad = 3;

int Usage() {
  std::fprintf(stderr,
               "usage: orvik-regsvr [-u] MODULE\n"
               "  registers MODULE (or with -u unregisters it) in the registry file\n"
               "  named by ORVIK_REGISTRY\n");
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  const char* module = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-u") == 0 || std::strcmp(argv[i], "/u") == 0) {
      unregister = true;
    } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      Usage();
      return 0;
    } else if (argv[i][0] == '-' || module != nullptr) {
      return Usage();
    } else {
      module = argv[i];
    }
  }
  if (module == nullptr) return Usage();

  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  const std::wstring path = orvik::platform::Utf8ToWide(module);
  HMODULE handle = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (handle == nullptr) {
    const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    std::printf("orvik-regsvr: cannot load %s: %s (%s)\n", module, orvik::regsvr::HresultHex(hr).c_str(),
                orvik::regsvr::HresultName(hr).c_str());
    return kExitLoad;
  }
  FARPROC proc = GetProcAddress(handle, entry);
  HRESULT (*call)() = nullptr;
  static_assert(sizeof call == sizeof proc);
  std::memcpy(&call, &proc, sizeof call);  // a function-pointer conversion the compiler may not warn about
  if (call == nullptr) {
    std::printf("orvik-regsvr: %s has no %s entry point\n", module, entry);
    FreeLibrary(handle);
    return kExitLoad;
  }

  const HRESULT hr = call();
  // Registry failures leave their reason (the file and what is wrong with it) on this thread.
  const std::string detail = FAILED(hr) ? orvik::platform::RegistryErrorText() : std::string();
  FreeLibrary(handle);

  if (SUCCEEDED(hr)) {
    std::printf("orvik-regsvr: %s in %s succeeded: %s (%s)\n", entry, module, orvik::regsvr::HresultHex(hr).c_str(),
                orvik::regsvr::HresultName(hr).c_str());
    return 0;
  }
  std::printf("orvik-regsvr: %s in %s failed: %s (%s)%s%s\n", entry, module, orvik::regsvr::HresultHex(hr).c_str(),
              orvik::regsvr::HresultName(hr).c_str(), detail.empty() ? "" : "; ", detail.c_str());
  return kExitFailed;
}
