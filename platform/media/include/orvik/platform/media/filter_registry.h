// The media library's filter table for intelligent connection: each entry names a filter class,
// its merit, whether it renders, the input media types it accepts and how to create it. Entries
// are added from static initialisers when the library loads, one line each:
//
//   ORVIK_REGISTER_FILTER(CLSID_WAVEParser, L"Wave Parser", MERIT_NORMAL, false, CreateWaveParser,
//                         {MEDIATYPE_Stream, MEDIASUBTYPE_WAVE});
//
// The same line puts the class into the COM class table, so CoCreateInstance creates it.
// Thread-safe.
#pragma once

#include <optional>
#include <vector>

#include "orvik/platform/com/runtime.h"
#include "orvik/platform/media/filter_interfaces.h"

#define MERIT_PREFERRED 0x800000u
#define MERIT_NORMAL 0x600000u
#define MERIT_UNLIKELY 0x400000u
#define MERIT_DO_NOT_USE 0x200000u

namespace orvik::media {

struct MediaTypePair {
  GUID major;
  GUID sub;  // GUID_NULL: any subtype
};

using FilterCreateFn = HRESULT (*)(IBaseFilter** out);

struct FilterEntry {
  CLSID clsid;
  const wchar_t* name;
  DWORD merit;
  bool renderer;
  FilterCreateFn create;
  std::vector<MediaTypePair> inputs;
  // Further input types, for a family too large to list (nullptr: none).
  bool (*accepts_also)(REFGUID major, REFGUID sub) = nullptr;

  bool Accepts(REFGUID major, REFGUID sub) const;
};

void RegisterFilter(const FilterEntry& entry);
// Snapshot, highest merit first (registration order among equals).
std::vector<FilterEntry> RegisteredFilters();
std::optional<FilterEntry> FindFilterEntry(REFCLSID clsid);

// Creates a filter through `create` and queries it for `riid` (the class table's contract).
HRESULT CreateFilterInstance(FilterCreateFn create, IUnknown* outer, REFIID riid, void** ppv);

struct FilterRegistration {
  FilterRegistration(const FilterEntry& entry, platform::ClassCreator creator);
};

// The sources AddSourceFilter and RenderFile choose from. A source that reads files registers
// which files it takes; the choice asks the sources in order of their rank, highest first, and the
// first that takes the file reads it. A source without a test (`takes` NULL) takes every file: the
// one to fall back on. Registered from static initialisers (ORVIK_REGISTER_FILE_SOURCE), so the
// graph manager names no source of its own.
using FileTestFn = bool (*)(LPCWSTR path);
struct FileSourceEntry {
  CLSID clsid;
  int rank;
  FilterCreateFn create;
  FileTestFn takes;
};
void RegisterFileSource(const FileSourceEntry& entry);
// The source chosen for `path`, created and loaded (IFileSourceFilter::Load), with one reference.
// The creation's or the load's failure is returned as it stands; VFW_E_UNKNOWN_FILE_TYPE when no
// source takes the file.
HRESULT CreateSourceFilterForFile(LPCWSTR path, IBaseFilter** out);

struct FileSourceRegistration {
  explicit FileSourceRegistration(const FileSourceEntry& entry) { RegisterFileSource(entry); }
};

}  // namespace orvik::media

#define ORVIK_MEDIA_CONCAT2(a, b) a##b
#define ORVIK_MEDIA_CONCAT(a, b) ORVIK_MEDIA_CONCAT2(a, b)
#define ORVIK_REGISTER_FILTER(clsid, name, merit, renderer, create, ...)                                       \
  static HRESULT ORVIK_MEDIA_CONCAT(OrvikCreateFilter_, __LINE__)(IUnknown * outer, REFIID riid, void** ppv) { \
    return ::orvik::media::CreateFilterInstance(create, outer, riid, ppv);                                     \
  }                                                                                                            \
  static const ::orvik::media::FilterRegistration ORVIK_MEDIA_CONCAT(orvik_filter_registration_, __LINE__)(    \
      ::orvik::media::FilterEntry{clsid, name, merit, renderer, create,                                        \
                                  std::vector<::orvik::media::MediaTypePair>{__VA_ARGS__}},                    \
      ORVIK_MEDIA_CONCAT(OrvikCreateFilter_, __LINE__))

#define ORVIK_REGISTER_FILE_SOURCE(clsid, rank, create, takes)            \
  static const ::orvik::media::FileSourceRegistration ORVIK_MEDIA_CONCAT( \
      orvik_file_source_, __LINE__)(::orvik::media::FileSourceEntry{clsid, rank, create, takes})
