// The ASF file test and the Windows Media source's place among the file sources, and the table entries of the sources
// that read containers through libavformat (av_sources.cc, in the engine's FFmpeg-backed library, loaded on first use).
#include <cstring>
#include <cwctype>

#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/media/av_library.h"
#include "orvik/platform/media/filter_registry.h"
#include "orvik/platform/media/filters/file_byte_source.h"
#include "orvik/platform/media/filters/format_filters.h"
#include "orvik/platform/media/filters/format_ids.h"
#include "orvik/platform/media/system_filters.h"

namespace orvik::media {

HRESULT CreateGenericParser(IBaseFilter** out) {
  return CreateAvFilter(CLSID_OrvikGenericParser, out);
}
HRESULT CreateWindowsMediaSource(IBaseFilter** out) {
  return CreateAvFilter(CLSID_WMAsfReader, out);
}
HRESULT CreateM4aSource(IBaseFilter** out) {
  return CreateAvFilter(CLSID_M4aSource, out);
}

bool IsAsfFile(LPCWSTR path) {
  if (!path) return false;
  // Through the platform's file API, which neither blocks on nor reads a FIFO or a terminal.
  std::unique_ptr<filters::FileByteSource> file;
  if (SUCCEEDED(filters::FileByteSource::Open(path, &file))) {
    uint8_t head[sizeof(filters::kAsfHeaderObjectGuid)] = {};
    if (file->ReadAt(0, head) == static_cast<int64_t>(sizeof(head)))
      return std::memcmp(head, filters::kAsfHeaderObjectGuid, sizeof(head)) == 0;
  }
  // The content cannot tell; named as Windows Media, its source decides (and refuses what is not
  // ASF).
  const std::wstring name = path;
  if (name.size() < 4) return false;
  std::wstring ext = name.substr(name.size() - 4);
  for (auto& c : ext) c = static_cast<wchar_t>(std::towlower(c));
  return ext == L".wma" || ext == L".asf";
}

// Sources are created by the graph's source selection or by a route, never by intelligent
// connection; the generic parser sits below the WAVE parser and the MPEG-1 splitter.
ORVIK_REGISTER_FILTER(CLSID_OrvikGenericParser, L"Generic Parser", MERIT_UNLIKELY, false, CreateGenericParser,
                      {MEDIATYPE_Stream, GUID_NULL});
ORVIK_REGISTER_FILTER(CLSID_WMAsfReader, L"WM ASF Reader", MERIT_DO_NOT_USE, false, CreateWindowsMediaSource);
ORVIK_REGISTER_FILTER(CLSID_M4aSource, L"M4A Source", MERIT_DO_NOT_USE, false, CreateM4aSource);

// AddSourceFilter and RenderFile read ASF files with the Windows Media source, ahead of the file
// source, which takes every file.
ORVIK_REGISTER_FILE_SOURCE(CLSID_WMAsfReader, 1, CreateWindowsMediaSource, IsAsfFile);

}  // namespace orvik::media
