// Loading of the FFmpeg-backed part of the engine on first use.
#include "orvik/platform/media/av_library.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

#include "orvik/platform/media/formats/audio_decode_core.h"

namespace orvik::media {
namespace {

struct AvLibrary {
  std::once_flag once;
  std::atomic<const AvLibraryEntryPoints*> entry{nullptr};
  HRESULT failure = S_OK;  // why loading failed, once it has been tried
};

AvLibrary& Library() {
  static AvLibrary* library = new AvLibrary;  // never destroyed: filters may outlive static destruction
  return *library;
}

// The folder this library was loaded from, with a trailing slash; empty when unknown.
std::string OwnFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&CreateAvFilter), &info) || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void Load(AvLibrary* library) {
  // Beside this library, never through the search path: the engine's own part, not whatever a
  // library path set by the host would find first.
  const std::string folder = OwnFolder();
  const AvLibraryEntryPoints* entry = nullptr;
  library->failure = folder.empty() ? HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)
                                    : LoadAvLibrary((folder + kAvLibraryFileName).c_str(), &entry);
  if (entry) library->entry.store(entry, std::memory_order_release);
}

HRESULT Entry(const AvLibraryEntryPoints** out) {
  AvLibrary& library = Library();
  std::call_once(library.once, Load, &library);
  *out = library.entry.load(std::memory_order_acquire);
  return *out ? S_OK : library.failure;
}

}  // namespace

HRESULT LoadAvLibrary(const char* path, const AvLibraryEntryPoints** entry) {
  if (!path || !entry) return E_POINTER;
  *entry = nullptr;
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  auto entry_fn = reinterpret_cast<AvLibraryEntryFn>(dlsym(handle, kAvLibraryEntryName));
  const AvLibraryEntryPoints* found = entry_fn ? entry_fn() : nullptr;
  if (!found || found->version != kAvLibraryVersion || !found->create_filter || !found->create_tempo_stage ||
      !found->create_decode_core) {
    dlclose(handle);
    return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  }
  // Kept loaded from here on: the handle is never closed.
  *entry = found;
  return S_OK;
}

HRESULT CreateAvFilter(REFCLSID clsid, IBaseFilter** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  const AvLibraryEntryPoints* entry = nullptr;
  HRESULT hr = Entry(&entry);
  if (FAILED(hr)) return hr;
  hr = entry->create_filter(clsid, out);
  if (SUCCEEDED(hr) && !*out) return E_UNEXPECTED;
  return hr;
}

HRESULT CreateAvDecodeCore(const MediaType& in, std::unique_ptr<formats::AudioDecodeCore>* out) {
  if (!out) return E_POINTER;
  out->reset();
  const AvLibraryEntryPoints* entry = nullptr;
  HRESULT hr = Entry(&entry);
  if (FAILED(hr)) return hr;
  hr = entry->create_decode_core(in, out);
  if (SUCCEEDED(hr) && !*out) return E_UNEXPECTED;
  return hr;
}

HRESULT CreateAvTempoStage(const audio::PcmFormat& format, double rate, std::unique_ptr<audio::TempoStage>* out) {
  if (!out) return E_POINTER;
  out->reset();
  const AvLibraryEntryPoints* entry = nullptr;
  HRESULT hr = Entry(&entry);
  if (FAILED(hr)) return hr;
  hr = entry->create_tempo_stage(format, rate, out);
  if (SUCCEEDED(hr) && !*out) return E_UNEXPECTED;
  return hr;
}

void PrepareAvLibrary() {
  const AvLibraryEntryPoints* entry = nullptr;
  (void)Entry(&entry);
}

bool KeepLibraryLoaded(const void* address) {
  Dl_info info{};
  if (!address || !dladdr(address, &info) || !info.dli_fname) return false;
  // A reference of our own that is never dropped, on a library that is already loaded; NODELETE
  // keeps it even if a caller's references are dropped more often than they were taken.
  return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

bool IsAvLibraryLoaded() {
  return Library().entry.load(std::memory_order_acquire) != nullptr;
}

}  // namespace orvik::media
