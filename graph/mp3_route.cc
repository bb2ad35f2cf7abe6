// MP3 source selection: analyses the file to choose between the graph's own source and the
// companion MP3 source, and whether the ACM wrapper decodes, records the file's VBR header in the
// context, then hands the source to the MPEG splitter route.
#include "analysis/mp3_file_probe.h"
#include "analysis/mpeg_audio_header.h"
#include "graph/filter_module_loader.h"
#include "graph/route_helpers.h"
#include "graph/routes.h"
#include "orvik/modules/module_ids.h"
#include "orvik/platform/win32/files.h"

namespace orvik::graph {

namespace {

// Tags this large (header included) are read by the companion source from the start.
constexpr ULONG kLargeTagBytes = 2000;
// MPEG-1 Layer III at this bit rate or more is decoded through the ACM wrapper.
constexpr LONG kAcmBitRate = 256000;

// True when the frame at `offset` is MPEG-1 Layer III at kAcmBitRate or more. Any read or decode
// failure answers false: the wrapper is simply not asked for.
bool WantsAcmWrapper(HANDLE file, ULONG offset) {
  LARGE_INTEGER position;
  position.QuadPart = offset;
  if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) return false;
  BYTE header[4] = {};
  DWORD read = 0;
  if (!ReadFile(file, header, sizeof(header), &read, nullptr)) return false;
  MpegAudioHeader mpeg;
  LONG format = 0;
  MpegAudioInfo info = {};
  if (FAILED(mpeg.Decode(header, sizeof(header))) || FAILED(mpeg.GetFormatCode(&format)) ||
      FAILED(mpeg.GetAudioInfo(&info)))
    return false;
  return format == MPEGFMT_MPEG1_LAYER3 && info.lBitRate >= kAcmBitRate;
}

}  // namespace

HRESULT BuildMp3Graph(RouteContext& context, BSTR bstrPath) {
  IGraphBuilder* const graph = context.Graph();
  if (graph == nullptr) return E_UNEXPECTED;
  HANDLE file = CreateFileW(bstrPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return E_FAIL;
  Mp3FileProbe probe;
  const HRESULT probed = probe.Probe(file);
  if (FAILED(probed)) {
    CloseHandle(file);
    return probed;
  }
  bool use_companion = probe.m_bFixedSizeTag != FALSE;
  ULONG tag_size = 0;
  probe.GetId3TagSize(&tag_size);
  if (tag_size >= kLargeTagBytes) use_companion = true;
  const BOOL use_acm = WantsAcmWrapper(file, probe.m_ulFirstFrameOffset) ? TRUE : FALSE;
  CloseHandle(file);

  // The VBR header sits in the first frame. With several ID3v2 tags in a row the tag size is only
  // the last tag's, so the reader is pointed at the first frame the probe found instead.
  // Read clears every field first, so a fresh record is filled and published whole: the player's
  // GetDuration reads it from any thread.
  VbrHeaderInfo header;
  header.Read(bstrPath, probe.m_ulFirstFrameOffset != 0 ? TRUE : FALSE, probe.m_ulFirstFrameOffset);
  context.PublishVbrHeader(header);

  if (!use_companion) {
    ComPtr<IBaseFilter> source;
    if (SUCCEEDED(graph->AddSourceFilter(bstrPath, bstrPath, source.put())) && source) {
      const HRESULT hr = BuildMpegSplitterGraph(context, source.get(), use_acm);
      if (SUCCEEDED(hr)) return hr;
    }
    // Whatever the failed attempt added stays in the graph; the companion source goes beside it.
  }

  ComPtr<IBaseFilter> source;
  ORVIK_RETURN_IF_FAILED(CreateInstanceFromModule(ComponentModule(), modules::kAfsModuleName, CLSID_OrvikAfsSource,
                                                  nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.put_void()));
  ORVIK_RETURN_IF_FAILED(graph->AddFilter(source.get(), bstrPath));
  ComPtr<IFileSourceFilter> loader;
  ORVIK_RETURN_IF_FAILED(source->QueryInterface(IID_IFileSourceFilter, loader.put_void()));
  ORVIK_RETURN_IF_FAILED(loader->Load(bstrPath, nullptr));
  return BuildMpegSplitterGraph(context, source.get(), use_acm);
}

}  // namespace orvik::graph
