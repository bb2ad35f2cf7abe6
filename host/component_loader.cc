// Loading the component: from a module file through the platform's loader and its
// DllGetClassObject, through COM's registry step, or from the folder installed beside this library.
#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>

#include "orvik/host.h"
#include "orvik/identifiers.h"
#include "orvik/platform/com/runtime.h"
#include "orvik/platform/registry/registry.h"
#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/modules.h"
#include "orvik/platform/win32/paths.h"

namespace orvik::host {
namespace {

constexpr char kModuleName[] = "OrvikDsPlay.so";

typedef HRESULT (*DllGetClassObjectProc)(REFCLSID rclsid, REFIID riid, LPVOID* ppv);

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// The module's path as a host would write it: native when the drive table maps it.
std::string Shown(const std::wstring& path) {
  return orvik::platform::ToNativePath(path).value_or(orvik::platform::WideToUtf8(path));
}

// The folder this library was loaded from, with a trailing slash; empty when unknown. The loader
// names it as the run path found it ("/opt/x/lib/pkgconfig/../../lib/"), so it is tidied.
std::string OwnFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&InstalledComponentPath), &info) || !info.dli_fname) return {};
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::absolute(info.dli_fname, ec).lexically_normal();
  if (ec || !path.has_parent_path()) return {};
  return path.parent_path().string() + "/";
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// CLSID_OrvikDsPlayer's InprocServer32 value, for the origin line; empty when it cannot be read.
std::string RegisteredModule() {
  wchar_t clsid[40] = {};
  if (StringFromGUID2(CLSID_OrvikDsPlayer, clsid, 40) == 0) return {};
  std::wstring module;
  LONG err = 0;
  if (!orvik::platform::ReadRegistryString(std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32", L"", &module,
                                           &err)) {
    return {};
  }
  return Shown(module);
}

}  // namespace

HRESULT Component::CreatePlayer(ComPtr<IOrvikDsPlayer>* player) const {
  if (!player) return E_POINTER;
  player->reset();
  if (!factory_) return E_UNEXPECTED;
  HRESULT hr = factory_->CreateInstance(nullptr, IID_IOrvikDsPlayer, player->put_void());
  if (SUCCEEDED(hr) && !*player) hr = E_UNEXPECTED;
  if (FAILED(hr)) player->reset();
  return hr;
}

HRESULT LoadComponentFromPath(const std::string& module_path, Component* component, std::string* error) {
  if (!component) return E_POINTER;
  *component = Component();
  if (module_path.empty()) {
    SetError(error, "no module path given");
    return E_INVALIDARG;
  }
  const std::wstring path = orvik::platform::Utf8ToWide(module_path);
  const std::string shown = Shown(path);
  // Loaded once per process: a second load of the same file gives the same module, and it is
  // never freed (the class object handed out may live as long as the host).
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) {
    const DWORD code = GetLastError();
    const HRESULT hr = code != 0 ? HRESULT_FROM_WIN32(code) : E_FAIL;
    SetError(error, shown + " did not load (" + StatusText(hr) + ")");
    return hr;
  }
  // FARPROC is the generic entry type; going through void* states the real signature.
  auto get_class_object =
      reinterpret_cast<DllGetClassObjectProc>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  if (!get_class_object) {
    SetError(error, shown + " has no DllGetClassObject");
    return CO_E_ERRORINDLL;
  }
  ComPtr<IClassFactory> factory;
  HRESULT hr = get_class_object(CLSID_OrvikDsPlayer, IID_IClassFactory, factory.put_void());
  if (SUCCEEDED(hr) && !factory) hr = E_UNEXPECTED;
  if (FAILED(hr)) {
    SetError(error, shown + " gave no class object for the player (" + StatusText(hr) + ")");
    return hr;
  }
  *component = Component(std::move(factory), shown);
  return S_OK;
}

HRESULT LoadComponentFromRegistry(Component* component, std::string* error) {
  if (!component) return E_POINTER;
  *component = Component();
  ComPtr<IClassFactory> factory;
  HRESULT hr =
      CoGetClassObject(CLSID_OrvikDsPlayer, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.put_void());
  if (SUCCEEDED(hr) && !factory) hr = E_UNEXPECTED;
  if (FAILED(hr)) {
    SetError(error, hr == REGDB_E_CLASSNOTREG ? "the component is not registered (" + StatusText(hr) + ")"
                                              : "the registered component did not load (" + StatusText(hr) + ")");
    return hr;
  }
  const std::string module = RegisteredModule();
  *component = Component(std::move(factory), module.empty() ? std::string("registry") : "registry (" + module + ")");
  return S_OK;
}

std::string InstalledComponentPath() {
  const std::string folder = OwnFolder();
  if (folder.empty()) return {};
  // The install puts the component in its own folder under the library folder; a build tree has
  // everything in one folder.
  for (const std::string& candidate :
       {folder + ORVIK_HOST_COMPONENT_SUBDIR + "/" + kModuleName, folder + kModuleName}) {
    if (IsRegularFile(candidate)) return candidate;
  }
  return {};
}

HRESULT LoadComponentFromInstalledFolder(Component* component, std::string* error) {
  if (!component) return E_POINTER;
  *component = Component();
  const std::string path = InstalledComponentPath();
  if (path.empty()) {
    const std::string folder = OwnFolder();
    SetError(error, "no " + std::string(kModuleName) + " in " + folder + ORVIK_HOST_COMPONENT_SUBDIR + "/ or " +
                        (folder.empty() ? std::string("this library's folder") : folder));
    return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  }
  return LoadComponentFromPath(path, component, error);
}

HRESULT LoadComponent(Component* component, std::string* error) {
  std::string registry_error;
  const HRESULT registry_hr = LoadComponentFromRegistry(component, &registry_error);
  if (SUCCEEDED(registry_hr)) return registry_hr;
  std::string folder_error;
  const HRESULT folder_hr = LoadComponentFromInstalledFolder(component, &folder_error);
  if (SUCCEEDED(folder_hr)) return folder_hr;
  SetError(error, registry_error + ", and " + folder_error);
  return folder_hr;
}

}  // namespace orvik::host
