/*
 * Keeps the module handle and builds, on first use, the proxy/stub part and the class table that
 * the exported entry points work through. The table's one entry leads through the CreatorFor
 * specialisation to the player factory. The path helpers start from the handle: ModulePath asks
 * for the file name, and the other two only cut strings.
 */
#include "server/server_module.h"

#include <atomic>
#include <vector>

#include "orvik/identifiers.h"
#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/modules.h"
#include "player/player_factory.h"

namespace orvik::server {

// The class object's creator: the player's own plain and aggregated forms.
struct PlayerClass {};

}  // namespace orvik::server

namespace orvik::kit {

// Must stay above kClassEntries: a specialisation has to be declared before anything instantiates
// CreatorFor for this class.
template <>
struct CreatorFor<server::PlayerClass> {
  static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    return player::CreateOrvikDsPlayer(outer, riid, ppv);
  }
};

}  // namespace orvik::kit

namespace orvik::server {
namespace {

std::atomic<HMODULE> g_module{nullptr};

// Vtable slots of the marshalled interfaces, IUnknown's three included.
constexpr ULONG kPlayerMethods = 3 + 3;
constexpr ULONG kCallbackMethods = 3 + 1;

const kit::ClassEntry kClassEntries[] = {
    {&CLSID_OrvikDsPlayer, &kit::ClassFactory<PlayerClass>::CreateClassObject},
};

}  // namespace

HMODULE ThisModule() {
  HMODULE module = g_module.load(std::memory_order_acquire);
  // The address of this very function identifies the module. The result is not stored, so the
  // lookup repeats until SetThisModule has run.
  if (module == nullptr) {
    module = platform::ModuleFromAddress(reinterpret_cast<const void*>(&ThisModule));
  }
  return module;
}

void SetThisModule(HMODULE module) {
  g_module.store(module, std::memory_order_release);
}

platform::ProxyStubModule& ProxyStub() {
  static platform::ProxyStubModule proxyStub(
      CLSID_OrvikDsPlayProxyStub, {{IID_IOrvikDsPlayer, L"IOrvikDsPlayer", kPlayerMethods},
                                   {IID_IOrvikDsPlayerCallback, L"IOrvikDsPlayerCallback", kCallbackMethods}});
  return proxyStub;
}

kit::ClassTable& Classes() {
  static kit::ClassTable table(kClassEntries);
  return table;
}

std::wstring ModulePath() {
  HMODULE module = ThisModule();
  if (module == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return std::wstring();
  }
  // Paths may exceed MAX_PATH here: grow until the name fits (a truncated answer fills the buffer).
  std::vector<WCHAR> buffer(MAX_PATH);
  // The buffer grows 260, 1040, 4160 and so on. A name of 259 characters is taken as possibly cut
  // in the first round and costs a second one.
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::wstring();
    if (n < buffer.size() - 1) return std::wstring(buffer.data(), n);
    buffer.resize(buffer.size() * 4);
  }
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return std::wstring();
}

std::wstring DirectoryOf(const std::wstring& path) {
  size_t sep = path.rfind(L'\\');
  return sep == std::wstring::npos ? std::wstring() : path.substr(0, sep);
}

std::wstring WithExtension(const std::wstring& path, const std::wstring& extension) {
  size_t sep = path.rfind(L'\\');
  size_t name = sep == std::wstring::npos ? 0 : sep + 1;
  size_t dot = path.rfind(L'.');
  // A dot in a directory name does not count: in "Z:\v1.2\play" dot is 5 and name is 8, so the
  // extension is appended.
  if (dot == std::wstring::npos || dot < name) return path + extension;
  return path.substr(0, dot) + extension;
}

}  // namespace orvik::server
