// DllRegisterServer and DllUnregisterServer: the two registry scripts compiled into the module
// (101 application id, 102 class and ProgIDs), the type library and the proxy/stub entries, in a
// fixed order that stops at the first failure. Runs on the caller's thread; every registry change
// is one atomic rewrite of the registry file, so a failing step leaves the earlier ones done and
// the rest untouched.
#include <string>
#include <string_view>

#include "orvik/identifiers.h"
#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/kit/hkcr_registry_sink.h"
#include "orvik/platform/kit/registrar.h"
#include "orvik/platform/registry/resources.h"
#include "orvik/platform/registry/typelib.h"
#include "orvik/platform/win32/errors.h"
#include "server/dll_exports.h"
#include "server/server_module.h"

namespace orvik::server {
namespace {

constexpr WORD kAppIdScript = 101;
constexpr WORD kClassScript = 102;

HRESULT LastErrorOr(HRESULT fallback) {
  DWORD err = GetLastError();
  return err == ERROR_SUCCESS ? fallback : HRESULT_FROM_WIN32(err);
}

std::wstring GuidText(REFGUID guid) {
  WCHAR text[40] = {};
  int n = StringFromGUID2(guid, text, static_cast<int>(std::size(text)));
  return n > 0 ? std::wstring(text) : std::wstring();
}

HRESULT ModulePathOrError(std::wstring* path) {
  *path = ModulePath();
  return path->empty() ? LastErrorOr(E_FAIL) : S_OK;
}

// Runs one of the module's "REGISTRY" resources in either direction, with %MODULE% and %APPID%.
HRESULT RunScript(WORD id, bool doRegister) {
  std::wstring modulePath;
  ORVIK_RETURN_IF_FAILED(ModulePathOrError(&modulePath));
  HMODULE module = ThisModule();
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), L"REGISTRY");
  if (resource == nullptr) return LastErrorOr(E_FAIL);
  HGLOBAL loaded = LoadResource(module, resource);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) return LastErrorOr(E_FAIL);
  const std::string_view script(static_cast<const char*>(data), SizeofResource(module, resource));

  kit::HkcrRegistrySink sink;
  kit::Registrar registrar(sink);
  registrar.AddReplacement(L"MODULE", modulePath);
  registrar.AddReplacement(L"APPID", GuidText(APPID_OrvikDsPlay));
  return doRegister ? registrar.RegisterScriptUtf8(script) : registrar.UnregisterScriptUtf8(script);
}

// The module's own "TYPELIB" 1, else the .tlb file of the module's name beside it. *loadedFrom is
// the path the library came from.
HRESULT LoadOwnTypeLib(ITypeLib** lib, std::wstring* loadedFrom) {
  std::wstring modulePath;
  ORVIK_RETURN_IF_FAILED(ModulePathOrError(&modulePath));
  HRESULT hr = LoadTypeLib(modulePath.c_str(), lib);
  if (SUCCEEDED(hr)) {
    *loadedFrom = modulePath;
    return hr;
  }
  const std::wstring file = WithExtension(modulePath, L".tlb");
  hr = LoadTypeLib(file.c_str(), lib);
  if (SUCCEEDED(hr)) *loadedFrom = file;
  return hr;
}

HRESULT RegisterOwnTypeLib() {
  ComPtr<ITypeLib> lib;
  std::wstring loadedFrom;
  ORVIK_RETURN_IF_FAILED(LoadOwnTypeLib(lib.put(), &loadedFrom));
  std::wstring modulePath;
  ORVIK_RETURN_IF_FAILED(ModulePathOrError(&modulePath));
  const std::wstring helpDir = DirectoryOf(modulePath);
  return RegisterTypeLib(lib.get(), loadedFrom.c_str(), helpDir.c_str());
}

HRESULT UnregisterOwnTypeLib() {
  ComPtr<ITypeLib> lib;
  std::wstring loadedFrom;
  ORVIK_RETURN_IF_FAILED(LoadOwnTypeLib(lib.put(), &loadedFrom));
  TLIBATTR* attr = nullptr;
  ORVIK_RETURN_IF_FAILED(lib->GetLibAttr(&attr));
  const TLIBATTR copy = *attr;
  lib->ReleaseTLibAttr(attr);
  return UnRegisterTypeLib(copy.guid, copy.wMajorVerNum, copy.wMinorVerNum, copy.lcid, copy.syskind);
}

// Through the module handle kept at process attach; a module opened without its DllMain running
// names its own path instead.
HRESULT RegisterProxyStub() {
  if (ProxyStub().GetModuleHandle() != nullptr) return ProxyStub().Register();
  std::wstring modulePath;
  ORVIK_RETURN_IF_FAILED(ModulePathOrError(&modulePath));
  return ProxyStub().Register(modulePath);
}

}  // namespace
}  // namespace orvik::server

HRESULT DllRegisterServer(void) {
  using namespace orvik::server;
  ORVIK_RETURN_IF_FAILED(RunScript(kAppIdScript, /*doRegister=*/true));
  ORVIK_RETURN_IF_FAILED(RunScript(kClassScript, /*doRegister=*/true));
  ORVIK_RETURN_IF_FAILED(RegisterOwnTypeLib());
  ORVIK_RETURN_IF_FAILED(RegisterProxyStub());
  return S_OK;
}

HRESULT DllUnregisterServer(void) {
  using namespace orvik::server;
  ORVIK_RETURN_IF_FAILED(RunScript(kClassScript, /*doRegister=*/false));
  ORVIK_RETURN_IF_FAILED(UnregisterOwnTypeLib());
  ORVIK_RETURN_IF_FAILED(RunScript(kAppIdScript, /*doRegister=*/false));
  // The proxy/stub entries are written once more first, so their removal finds every key it
  // expects even after a partial earlier unregistration.
  ORVIK_RETURN_IF_FAILED(RegisterProxyStub());
  ORVIK_RETURN_IF_FAILED(ProxyStub().Unregister());
  return S_OK;
}
