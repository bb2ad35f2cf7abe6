// Loading of the FFmpeg-backed parts of the engine (the av library, the time-stretching module) on
// first use.
#include "orvik/platform/media/av_library.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>  // the level constants only: FFmpeg is not linked here
}

#include "orvik/platform/media/filters/audio_decode_core.h"

namespace orvik::media {
namespace {

// Lazy binding: see av_library.h. Local: the libraries' symbols never stand in for the host's.
constexpr int kLoadMode = RTLD_LAZY | RTLD_LOCAL;

// The folder this library was loaded from, with a trailing slash; empty when unknown.
std::string OwnFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&CreateAvFilter), &info) || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Loads the library at `path` and asks its entry function `entry_name` for its entry points,
// which `accept` checks; the library is unloaded again when it has no such function or its answer
// is refused. Kept loaded otherwise: the handle is never closed.
template <typename Entry>
HRESULT OpenLibrary(const char* path, const char* entry_name, bool (*accept)(const Entry&), const Entry** entry) {
  if (!path || !entry) return E_POINTER;
  *entry = nullptr;
  void* handle = dlopen(path, kLoadMode);
  if (!handle) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  using EntryFn = const Entry* (*)();
  auto entry_fn = reinterpret_cast<EntryFn>(dlsym(handle, entry_name));
  const Entry* found = entry_fn ? entry_fn() : nullptr;
  if (!found || !accept(*found)) {
    dlclose(handle);
    return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  }
  *entry = found;
  return S_OK;
}

// One of the engine's libraries, loaded beside this one on first use, once per process.
template <typename Entry>
class OnDemandLibrary {
 public:
  using Loader = HRESULT (*)(const char* path, const Entry** entry);
  OnDemandLibrary(const char* file_name, Loader load) : file_name_(file_name), load_(load) {}

  HRESULT Get(const Entry** out) {
    std::call_once(once_, [this] { Load(); });
    *out = entry_.load(std::memory_order_acquire);
    return *out ? S_OK : failure_;
  }
  bool Loaded() const { return entry_.load(std::memory_order_acquire) != nullptr; }

 private:
  void Load() {
    // Beside this library, never through the search path: the engine's own part, not whatever a
    // library path set by the host would find first.
    const std::string folder = OwnFolder();
    const Entry* entry = nullptr;
    failure_ = folder.empty() ? HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) : load_((folder + file_name_).c_str(), &entry);
    if (entry) entry_.store(entry, std::memory_order_release);
  }

  const char* const file_name_;
  const Loader load_;
  std::once_flag once_;
  std::atomic<const Entry*> entry_{nullptr};
  HRESULT failure_ = S_OK;  // why loading failed, once it has been tried (written inside once_)
};

// Never destroyed: filters and stages may outlive static destruction.
OnDemandLibrary<AvLibraryEntryPoints>& AvLibrary() {
  static auto* library = new OnDemandLibrary<AvLibraryEntryPoints>(kAvLibraryFileName, LoadAvLibrary);
  return *library;
}
OnDemandLibrary<audio::TempoLibraryEntryPoints>& TempoLibrary() {
  static auto* library =
      new OnDemandLibrary<audio::TempoLibraryEntryPoints>(audio::kTempoLibraryFileName, LoadTempoLibrary);
  return *library;
}

bool AcceptAvLibrary(const AvLibraryEntryPoints& e) {
  return e.version == kAvLibraryVersion && e.create_filter && e.create_decode_core;
}
bool AcceptTempoLibrary(const audio::TempoLibraryEntryPoints& e) {
  return e.version == audio::kTempoLibraryVersion && e.create_tempo_stage && e.set_ffmpeg_log_level;
}

}  // namespace

HRESULT LoadAvLibrary(const char* path, const AvLibraryEntryPoints** entry) {
  return OpenLibrary(path, kAvLibraryEntryName, AcceptAvLibrary, entry);
}

HRESULT LoadTempoLibrary(const char* path, const audio::TempoLibraryEntryPoints** entry) {
  HRESULT hr = OpenLibrary(path, audio::kTempoLibraryEntryName, AcceptTempoLibrary, entry);
  // Before the first chain is made: FFmpeg stays quiet unless ORVIK_LOG asks for its messages.
  if (SUCCEEDED(hr)) ApplyFfmpegLogSetting((*entry)->set_ffmpeg_log_level);
  return hr;
}

HRESULT CreateAvFilter(REFCLSID clsid, IBaseFilter** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  const AvLibraryEntryPoints* entry = nullptr;
  HRESULT hr = AvLibrary().Get(&entry);
  if (FAILED(hr)) return hr;
  hr = entry->create_filter(clsid, out);
  if (SUCCEEDED(hr) && !*out) return E_UNEXPECTED;
  return hr;
}

HRESULT CreateAvDecodeCore(const MediaType& in, std::unique_ptr<filters::AudioDecodeCore>* out) {
  if (!out) return E_POINTER;
  out->reset();
  const AvLibraryEntryPoints* entry = nullptr;
  HRESULT hr = AvLibrary().Get(&entry);
  if (FAILED(hr)) return hr;
  hr = entry->create_decode_core(in, out);
  if (SUCCEEDED(hr) && !*out) return E_UNEXPECTED;
  return hr;
}

HRESULT CreateTempoStage(const audio::PcmFormat& format, double rate, std::unique_ptr<audio::TempoStage>* out) {
  if (!out) return E_POINTER;
  out->reset();
  const audio::TempoLibraryEntryPoints* entry = nullptr;
  HRESULT hr = TempoLibrary().Get(&entry);
  if (FAILED(hr)) return hr;
  hr = entry->create_tempo_stage(format, rate, out);
  if (SUCCEEDED(hr) && !*out) return E_UNEXPECTED;
  return hr;
}

void PrepareTempoLibrary() {
  const audio::TempoLibraryEntryPoints* entry = nullptr;
  (void)TempoLibrary().Get(&entry);
}

bool KeepLibraryLoaded(const void* address) {
  Dl_info info{};
  if (!address || !dladdr(address, &info) || !info.dli_fname) return false;
  // A reference of our own that is never dropped, on a library that is already loaded; NODELETE
  // keeps it even if a caller's references are dropped more often than they were taken.
  return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

void ApplyFfmpegLogSetting(void (*set_level)(int level)) {
  if (!set_level) return;
  const char* setting = std::getenv("ORVIK_LOG");
  // FFmpeg's default callback writes to stderr whatever passes the level.
  set_level(setting && std::strcmp(setting, "debug") == 0 ? AV_LOG_DEBUG : AV_LOG_QUIET);
}

bool IsAvLibraryLoaded() {
  return AvLibrary().Loaded();
}

bool IsTempoLibraryLoaded() {
  return TempoLibrary().Loaded();
}

}  // namespace orvik::media
