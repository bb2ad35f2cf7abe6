// The WAVE route, tried first for every file: the header gives the PCM format, then the graph
// manager's file source and WAVE parser feed the format converter (always) and the rest of the
// output chain, in a graph of the route's own.
#include <cstring>

#include "analysis/wave_header_reader.h"
#include "graph/route_helpers.h"
#include "player/player.h"

namespace orvik::player {

BOOL OrvikDsPlayer::ReadWaveFormat(BSTR bstrPath, LONG* plBitsPerSample, LONG* plSampleRate, LONG* plChannels) {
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

HRESULT OrvikDsPlayer::BuildWaveGraph(BSTR path, LONG) {
  LONG bits = 16, rate = 44100, channels = 2;
  if (!ReadWaveFormat(path, &bits, &rate, &channels)) return E_FAIL;
  ORVIK_RETURN_IF_FAILED(CreateGraph());
  ComPtr<IBaseFilter> source;
  ORVIK_RETURN_IF_FAILED(m_pGraph->AddSourceFilter(path, path, source.put()));
  ComPtr<IPin> output;
  ORVIK_RETURN_IF_FAILED(graph::FindPinByName(source.get(), L"Output", &output));
  ComPtr<IPin> converted;
  ORVIK_RETURN_IF_FAILED(InsertFormatConverter(bits, rate, channels, output.get(), converted.put()));
  ComPtr<IPin> last;
  ORVIK_RETURN_IF_FAILED(InsertEnvelope(converted.get(), last.put()));
  ORVIK_RETURN_IF_FAILED(AddRendererFilter());
  return m_pGraph->Render(last.get());
}

}  // namespace orvik::player
