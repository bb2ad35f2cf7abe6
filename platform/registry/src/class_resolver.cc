// The registry step of CoCreateInstance and the ProgID lookups. Modules loaded here keep one
// load reference each, held in g_loaded, until CoFreeUnusedLibraries lets them go.
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "orvik/platform/com/runtime.h"
#include "orvik/platform/registry/class_registry.h"
#include "orvik/platform/registry/registry.h"
#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/modules.h"

namespace orvik::platform {
namespace {

// Turns a CLSID into a class object by reading its InprocServer32 path, loading that module and
// calling its DllGetClassObject; ProgIDs and CLSIDs are translated into each other from the same
// registry tree. A static object hooks the lookup into the COM runtime. Activation adds modules to
// a shared set and CoFreeUnusedLibraries takes them out, both under g_loaded_mu; the set's one
// reference per module keeps it loaded in between.
std::mutex g_loaded_mu;
std::set<HMODULE>& Loaded() {
  static auto* loaded = new std::set<HMODULE>();  // never destroyed: modules may outlive statics
  return *loaded;
}

std::wstring GuidText(REFGUID guid) {
  // The braced, hyphenated form is 38 characters, 39 with its zero, so 40 is enough.
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

HRESULT RegistryFailure(LONG err) {
  return err == ERROR_BADDB ? REGDB_E_READREGDB : HRESULT_FROM_WIN32(static_cast<DWORD>(err));
}

// Keeps one load reference per module; a second load of a module already held gives its extra
// reference back.
void HoldModule(HMODULE module) {
  bool already = false;
  {
    std::lock_guard<std::mutex> lock(g_loaded_mu);
    // insert reports false for a module already in the set: the second load raised its count to 2,
    // and the FreeLibrary below brings it back to 1.
    already = !Loaded().insert(module).second;
  }
  if (already) FreeLibrary(module);
}

// Installed when the library loads, so the registry step is always behind CoCreateInstance.
struct InstallResolver {
  InstallResolver() { SetClassObjectResolver(&GetClassObjectFromRegistry); }
} g_install_resolver;

}  // namespace

HRESULT GetClassObjectFromRegistry(REFCLSID clsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  std::wstring path;
  LONG err = ERROR_SUCCESS;
  if (!ReadRegistryString(L"CLSID\\" + GuidText(clsid) + L"\\InprocServer32", L"", &path, &err) || path.empty()) {
    // A missing key, a value that is not a string and an empty path (err is still ERROR_SUCCESS)
    // all mean an unregistered class; other errors are registry failures.
    if (err == ERROR_SUCCESS || err == ERROR_FILE_NOT_FOUND || err == ERROR_INVALID_DATA) return REGDB_E_CLASSNOTREG;
    return RegistryFailure(err);
  }
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    const DWORD load_error = GetLastError();
    if (load_error == ERROR_MOD_NOT_FOUND || load_error == ERROR_FILE_NOT_FOUND || load_error == ERROR_PATH_NOT_FOUND)
      return CO_E_DLLNOTFOUND;
    return load_error ? HRESULT_FROM_WIN32(load_error) : CO_E_DLLNOTFOUND;
  }
  auto entry = reinterpret_cast<DllGetClassObjectProc>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
  if (entry == nullptr) {
    FreeLibrary(module);
    return CO_E_ERRORINDLL;
  }
  // The load reference taken above keeps the module mapped while its entry point runs, even if
  // another thread's CoFreeUnusedLibraries drops the held one meanwhile.
  HRESULT hr = entry(clsid, riid, ppv);
  if (FAILED(hr)) *ppv = nullptr;
  // Held even when the entry point failed, so that unloading is left to CoFreeUnusedLibraries.
  HoldModule(module);
  return hr;
}

}  // namespace orvik::platform

using orvik::platform::GuidText;

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
  if (lpszProgID == nullptr || lpclsid == nullptr) return E_INVALIDARG;
  *lpclsid = GUID_NULL;
  std::wstring progid(lpszProgID);
  // A backslash would make the lookup below address a deeper key.
  if (progid.empty() || progid.find(L'\\') != std::wstring::npos) return CO_E_CLASSSTRING;
  std::wstring text;
  LONG err = ERROR_SUCCESS;
  if (!orvik::platform::ReadRegistryString(progid + L"\\CLSID", L"", &text, &err)) {
    if (err == ERROR_BADDB) return REGDB_E_READREGDB;
    // No CLSID of its own: follow CurVer, one step only. "App.Doc" with CurVer "App.Doc.2" is
    // answered from "App.Doc.2\CLSID".
    std::wstring current;
    if (!orvik::platform::ReadRegistryString(progid + L"\\CurVer", L"", &current, &err) || current.empty() ||
        current.find(L'\\') != std::wstring::npos ||
        !orvik::platform::ReadRegistryString(current + L"\\CLSID", L"", &text, &err)) {
      return err == ERROR_BADDB ? REGDB_E_READREGDB : CO_E_CLASSSTRING;
    }
  }
  // Parsed into a local, so *lpclsid stays GUID_NULL when the text is not a GUID.
  CLSID clsid;
  if (FAILED(CLSIDFromString(text.c_str(), &clsid))) return CO_E_CLASSSTRING;
  *lpclsid = clsid;
  return S_OK;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
  if (lplpszProgID == nullptr) return E_INVALIDARG;
  *lplpszProgID = nullptr;
  std::wstring progid;
  LONG err = ERROR_SUCCESS;
  if (!orvik::platform::ReadRegistryString(L"CLSID\\" + GuidText(clsid) + L"\\ProgID", L"", &progid, &err) ||
      progid.empty()) {
    return err == ERROR_BADDB ? REGDB_E_READREGDB : REGDB_E_CLASSNOTREG;
  }
  // "App.Doc.1" takes 10 characters with its zero. The caller owns the block and frees it with
  // CoTaskMemFree.
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((progid.size() + 1) * sizeof(OLECHAR)));
  if (out == nullptr) return E_OUTOFMEMORY;
  std::copy(progid.c_str(), progid.c_str() + progid.size() + 1, out);
  *lplpszProgID = out;
  return S_OK;
}

void CoFreeUnusedLibraries(void) {
  // Works on a copy: DllCanUnloadNow is module code, and if it activated a class under the lock,
  // HoldModule would deadlock on the same mutex.
  std::vector<HMODULE> held;
  {
    std::lock_guard<std::mutex> lock(orvik::platform::g_loaded_mu);
    held.assign(orvik::platform::Loaded().begin(), orvik::platform::Loaded().end());
  }
  for (HMODULE module : held) {
    auto can_unload =
        reinterpret_cast<DllCanUnloadNowProc>(reinterpret_cast<void (*)()>(GetProcAddress(module, "DllCanUnloadNow")));
    if (can_unload == nullptr || can_unload() != S_OK) continue;
    bool ours = false;
    {
      std::lock_guard<std::mutex> lock(orvik::platform::g_loaded_mu);
      // Only the thread whose erase removed the entry gives the reference back, so two concurrent
      // calls cannot free it twice.
      ours = orvik::platform::Loaded().erase(module) > 0;
    }
    if (ours) FreeLibrary(module);
  }
}
