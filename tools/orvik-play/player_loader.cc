#include "tools/orvik-play/player_loader.h"

#include <vector>

#include "orvik/identifiers.h"
#include "orvik/platform/com/runtime.h"
#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/modules.h"
#include "orvik/platform/win32/paths.h"
#include "tools/orvik-play/error_text.h"

namespace orvik::play {
namespace {

constexpr wchar_t kModuleName[] = L"OrvikDsPlay.so";

typedef HRESULT (*DllGetClassObjectProc)(REFCLSID rclsid, REFIID riid, LPVOID* ppv);

// The program's own directory in drive form, ending in a backslash.
std::wstring ProgramDirectory() {
  std::vector<wchar_t> buffer(4096);
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  std::wstring path(buffer.data(), length);
  const size_t cut = path.find_last_of(L'\\');
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

}  // namespace

// The module stays loaded until the process ends, as it does when the registry step of
// CoCreateInstance loaded it: unloading at exit gains nothing, and both ways then behave alike.
PlayerLoader::~PlayerLoader() = default;

HRESULT PlayerLoader::Create(ComPtr<IOrvikDsPlayer>* player, std::string* how) {
  const HRESULT registry_hr =
      CoCreateInstance(CLSID_OrvikDsPlayer, nullptr, CLSCTX_INPROC_SERVER, IID_IOrvikDsPlayer, player->put_void());
  if (SUCCEEDED(registry_hr)) {
    *how = "registry";
    return S_OK;
  }
  std::string module_how;
  const HRESULT module_hr = CreateFromModuleBesideProgram(player, &module_how);
  if (SUCCEEDED(module_hr)) {
    *how = module_how;
    return S_OK;
  }
  *how = "the component is not usable from the registry (" + CodeText(registry_hr) + "), and " + module_how;
  return module_hr;
}

HRESULT PlayerLoader::CreateFromModuleBesideProgram(ComPtr<IOrvikDsPlayer>* player, std::string* how) {
  const std::wstring path = ProgramDirectory() + kModuleName;
  const std::string shown = orvik::platform::ToNativePath(path).value_or(orvik::platform::WideToUtf8(path));
  if (!module_) {
    module_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module_) {
      const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
      *how = shown + " did not load (" + CodeText(hr) + ")";
      return FAILED(hr) ? hr : E_FAIL;
    }
  }
  // FARPROC is the generic entry type; going through void* states the real signature.
  auto get_class_object =
      reinterpret_cast<DllGetClassObjectProc>(reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
  if (!get_class_object) {
    *how = shown + " has no DllGetClassObject";
    return CO_E_ERRORINDLL;
  }
  ComPtr<IClassFactory> factory;
  HRESULT hr = get_class_object(CLSID_OrvikDsPlayer, IID_IClassFactory, factory.put_void());
  if (SUCCEEDED(hr) && !factory) hr = E_UNEXPECTED;
  if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_IOrvikDsPlayer, player->put_void());
  if (SUCCEEDED(hr) && !*player) hr = E_UNEXPECTED;
  if (FAILED(hr)) {
    *how = shown + " did not create a player (" + CodeText(hr) + ")";
    return hr;
  }
  *how = shown;
  return S_OK;
}

}  // namespace orvik::play
