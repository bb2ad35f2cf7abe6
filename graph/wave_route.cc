// The WAVE route, tried first for every file: the header gives the PCM format, then the graph
// manager's file source and WAVE parser feed the format converter (always) and the rest of the
// output chain, in a graph of the route's own.
#include <cstring>

#include "analysis/wave_header_reader.h"
#include "graph/route_helpers.h"
#include "graph/routes.h"
#include "orvik/platform/win32/files.h"

namespace orvik::graph {

BOOL ReadWaveFormat(BSTR bstrPath, LONG* plBitsPerSample, LONG* plSampleRate, LONG* plChannels) {
  if (bstrPath == nullptr) return FALSE;
  HANDLE file =
      CreateFileW(bstrPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  WaveHeaderRecord record;
  std::memset(&record, 0, sizeof(record));
  WaveHeaderReader reader;
  const BOOL parsed = reader.Parse(file, &record);
  CloseHandle(file);
  if (!parsed) return FALSE;
  *plBitsPerSample = record.wBitsPerSample;
  *plSampleRate = static_cast<LONG>(record.nSamplesPerSec);
  *plChannels = record.nChannels;
  return TRUE;
}

HRESULT BuildWaveGraph(RouteContext& context, BSTR path, LONG) {
  LONG bits = 16, rate = 44100, channels = 2;
  if (!ReadWaveFormat(path, &bits, &rate, &channels)) return E_FAIL;
  ORVIK_RETURN_IF_FAILED(context.CreateGraph());
  IGraphBuilder* const graph = context.Graph();
  if (graph == nullptr) return E_UNEXPECTED;
  ComPtr<IBaseFilter> source;
  ORVIK_RETURN_IF_FAILED(graph->AddSourceFilter(path, path, source.put()));
  ComPtr<IPin> output;
  ORVIK_RETURN_IF_FAILED(FindPinByName(source.get(), L"Output", &output));
  // The converter always, whatever the output flag says: the header gives the source format.
  const SourceFormat format{bits, rate, channels};
  return FinishOutputChain(context, output.get(), &format);
}

}  // namespace orvik::graph
