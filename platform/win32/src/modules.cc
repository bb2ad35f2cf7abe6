// The module loader over dlopen. An HMODULE is the address where the module's image starts (as
// on Windows), so handles from LoadLibraryExW, GetModuleHandleW and ModuleFromAddress agree.
//
// Locks: g_loader_mu (recursive) serialises LoadLibraryExW and FreeLibrary, including the calls
// of DllMain, so a module is never seen half-initialised by a second loader and a DllMain may
// load other modules. g_table_mu guards the table only and is never held while calling out, so
// lookups (GetModuleFileNameW, GetProcAddress, GetModuleHandleW) work from inside a DllMain.
#include "orvik/platform/win32/modules.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/paths.h"
#include "path_internal.h"

namespace orvik::platform {
namespace {

struct Module {
  void* dl = nullptr;  // our one dlopen reference, whatever the load count
  std::string path;
  int refs = 0;
};

std::recursive_mutex g_loader_mu;
std::mutex g_table_mu;

std::map<HMODULE, Module>& Modules() {
  static auto* modules = new std::map<HMODULE, Module>();  // never destroyed: frees may run at exit
  return *modules;
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) != nullptr) return buf;
  return path;
}

std::string ProgramPath() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return std::string();
  buf.resize(static_cast<size_t>(n));
  return buf;
}

struct LoadedObject {
  HMODULE base;
  std::string path;  // empty for objects with no file (the vDSO)
};

// Every object the dynamic linker has mapped, the program first.
std::vector<LoadedObject> LoadedObjects() {
  std::vector<LoadedObject> out;
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) -> int {
        auto* list = static_cast<std::vector<LoadedObject>*>(data);
        const ElfW(Phdr)* first = nullptr;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type == PT_LOAD) {
            first = &info->dlpi_phdr[i];
            break;
          }
        }
        if (first == nullptr) return 0;
        const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        uintptr_t base = (info->dlpi_addr + first->p_vaddr) & ~(page - 1);
        std::string name = info->dlpi_name ? info->dlpi_name : "";
        if (list->empty() && name.empty()) name = ProgramPath();
        list->push_back({reinterpret_cast<HMODULE>(base), name.find('/') == std::string::npos ? "" : name});
        return 0;
      },
      &out);
  return out;
}

HMODULE ProgramModule() {
  auto objects = LoadedObjects();
  return objects.empty() ? nullptr : objects.front().base;
}

HMODULE BaseOfAddress(const void* address) {
  Dl_info info;
  if (address == nullptr || ::dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

// The image start and file of a module that dlopen returned.
bool DescribeHandle(void* dl, HMODULE* base, std::string* path) {
  struct link_map* lm = nullptr;
  if (::dlinfo(dl, RTLD_DI_LINKMAP, &lm) != 0 || lm == nullptr || lm->l_ld == nullptr) return false;
  Dl_info info;
  if (::dladdr(lm->l_ld, &info) == 0) return false;
  *base = info.dli_fbase;
  *path = RealPath(lm->l_name && *lm->l_name ? lm->l_name : info.dli_fname);
  return true;
}

// A symbol of this module itself, not one that dlsym found in a module it depends on.
void* OwnSymbol(void* dl, HMODULE base, const char* name) {
  void* sym = ::dlsym(dl, name);
  if (sym == nullptr || BaseOfAddress(sym) != base) return nullptr;
  return sym;
}

// The file of a module given its handle, from our table or the dynamic linker's list.
bool PathOfModule(HMODULE h, std::string* path, void** dl) {
  {
    std::lock_guard<std::mutex> lock(g_table_mu);
    auto it = Modules().find(h);
    if (it != Modules().end()) {
      *path = it->second.path;
      if (dl) *dl = it->second.dl;
      return true;
    }
  }
  for (const LoadedObject& o : LoadedObjects()) {
    if (o.base == h && !o.path.empty()) {
      *path = o.path;
      if (dl) *dl = nullptr;
      return true;
    }
  }
  return false;
}

DWORD ErrorFromDlerror(const char* message, bool has_directory) {
  std::string text = message ? message : "";
  if (text.find("undefined symbol") != std::string::npos) return ERROR_PROC_NOT_FOUND;
  if (text.find("cannot open shared object file") != std::string::npos) return ERROR_MOD_NOT_FOUND;
  return has_directory ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND;
}

// Checks a module file before dlopen sees it, to give Windows' answers for a missing file, a
// directory and a file that is no shared object.
DWORD CheckModuleFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_MOD_NOT_FOUND;
  }
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  unsigned char magic[4] = {};
  ssize_t n = ::read(fd, magic, sizeof magic);
  ::close(fd);
  if (n != 4 || std::memcmp(magic,
                            "\x7f"
                            "ELF",
                            4) != 0)
    return ERROR_BAD_EXE_FORMAT;
  return ERROR_SUCCESS;
}

BOOL CallDllMain(void* dl, HMODULE base, DWORD reason) {
  auto entry = reinterpret_cast<DllMainProc>(OwnSymbol(dl, base, "DllMain"));
  return entry ? entry(base, reason, nullptr) : TRUE;
}

}  // namespace

HMODULE ModuleFromAddress(const void* address) {
  return BaseOfAddress(address);
}

}  // namespace orvik::platform

using namespace orvik::platform;  // NOLINT: the C entry points below use the helpers

ORVIK_API HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  // LOAD_WITH_ALTERED_SEARCH_PATH needs nothing extra: a module loaded by its full path finds
  // its dependencies in its own directory through its $ORIGIN run path.
  if (lpLibFileName == nullptr || *lpLibFileName == L'\0' || hFile != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::wstring name(lpLibFileName);
  const bool has_directory = name.find_first_of(L"\\/") != std::wstring::npos || (name.size() >= 2 && name[1] == L':');
  std::string target;
  if (has_directory) {
    DWORD err = ERROR_SUCCESS;
    auto native = internal::NativePathOrError(name, &err);
    if (!native) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    DWORD check = CheckModuleFile(*native);
    if (check != ERROR_SUCCESS) {
      SetLastError(check);
      return nullptr;
    }
    target = *native;
  } else {
    target = WideToUtf8(name);  // a bare name: the dynamic linker's search decides
  }

  std::lock_guard<std::recursive_mutex> loader(g_loader_mu);
  ::dlerror();
  void* dl = ::dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (dl == nullptr) {
    SetLastError(ErrorFromDlerror(::dlerror(), has_directory));
    return nullptr;
  }
  HMODULE base = nullptr;
  std::string path;
  if (!DescribeHandle(dl, &base, &path)) {
    ::dlclose(dl);
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(g_table_mu);
    auto it = Modules().find(base);
    if (it != Modules().end()) {
      ++it->second.refs;
      ::dlclose(dl);  // the table's reference keeps it mapped
      SetLastError(NO_ERROR);
      return base;
    }
    Modules()[base] = Module{dl, path, 1};
  }
  // The module is in the table while DllMain runs, so it can ask for its own file name.
  if (!CallDllMain(dl, base, DLL_PROCESS_ATTACH)) {
    CallDllMain(dl, base, DLL_PROCESS_DETACH);  // Windows lets a refusing module clean up, too
    {
      std::lock_guard<std::mutex> lock(g_table_mu);
      Modules().erase(base);
    }
    ::dlclose(dl);
    SetLastError(ERROR_DLL_INIT_FAILED);
    return nullptr;
  }
  SetLastError(NO_ERROR);
  return base;
}

ORVIK_API HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  return LoadLibraryExW(lpLibFileName, nullptr, 0);
}

ORVIK_API FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  // Values below 0x10000 are ordinals, which shared objects do not have.
  if (reinterpret_cast<uintptr_t>(lpProcName) <= 0xFFFF) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  HMODULE base = hModule ? hModule : ProgramModule();
  std::string path;
  void* dl = nullptr;
  if (!PathOfModule(base, &path, &dl)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  bool opened = false;
  if (dl == nullptr) {
    // Not loaded through us: borrow a reference without loading anything new.
    dl = base == ProgramModule() ? ::dlopen(nullptr, RTLD_LAZY) : ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (dl == nullptr) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    opened = true;
  }
  void* sym = OwnSymbol(dl, base, lpProcName);
  if (opened) ::dlclose(dl);
  if (sym == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

ORVIK_API BOOL FreeLibrary(HMODULE hLibModule) {
  if (hLibModule == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> loader(g_loader_mu);
  void* dl = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_table_mu);
    auto it = Modules().find(hLibModule);
    if (it == Modules().end()) {
      // A module the dynamic linker loaded at start-up stays for the life of the process.
      auto objects = LoadedObjects();
      bool known = std::any_of(objects.begin(), objects.end(), [&](auto& o) { return o.base == hLibModule; });
      if (!known) SetLastError(ERROR_MOD_NOT_FOUND);
      return known ? TRUE : FALSE;
    }
    if (--it->second.refs > 0) return TRUE;
    dl = it->second.dl;
  }
  CallDllMain(dl, hLibModule, DLL_PROCESS_DETACH);
  {
    std::lock_guard<std::mutex> lock(g_table_mu);
    Modules().erase(hLibModule);
  }
  ::dlclose(dl);
  return TRUE;
}

ORVIK_API DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  if (lpFilename == nullptr && nSize != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string path;
  if (hModule == nullptr) {
    path = ProgramPath();
  } else if (!PathOfModule(hModule, &path, nullptr)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::wstring drive = ToDrivePath(path);
  if (nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (drive.size() < nSize) {
    std::copy(drive.begin(), drive.end(), lpFilename);
    lpFilename[drive.size()] = L'\0';
    SetLastError(NO_ERROR);
    return static_cast<DWORD>(drive.size());
  }
  // Truncated: as many characters as fit, still terminated, and the buffer size as the answer.
  std::copy_n(drive.begin(), nSize - 1, lpFilename);
  lpFilename[nSize - 1] = L'\0';
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return nSize;
}

ORVIK_API HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  if (lpModuleName == nullptr) return ProgramModule();
  std::wstring name(lpModuleName);
  const bool has_directory = name.find_first_of(L"\\/") != std::wstring::npos || (name.size() >= 2 && name[1] == L':');
  std::string wanted;
  if (has_directory) {
    auto native = ToNativePath(name);
    if (!native) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    wanted = RealPath(*native);
  } else {
    wanted = WideToUtf8(name);
  }
  auto matches = [&](const std::string& path) {
    if (path.empty()) return false;
    if (has_directory) return RealPath(path) == wanted;
    size_t slash = path.rfind('/');
    return path.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, wanted) == 0;
  };
  {
    std::lock_guard<std::mutex> lock(g_table_mu);
    for (const auto& [base, module] : Modules()) {
      if (matches(module.path)) return base;
    }
  }
  for (const LoadedObject& o : LoadedObjects()) {
    if (matches(o.path)) return o.base;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}
