// The route the player built, read from its graph: from the audio renderer's input upstream, one
// connection at a time. The connection furthest upstream that still carries audio is the stream
// the file's source or parser delivers (above it a byte-stream source hands out raw bytes); the
// envelope, when present, stands on that path.
#include <cstring>

#include "orvik/host.h"
#include "orvik/identifiers.h"
#include "orvik/modules/module_ids.h"
#include "orvik/platform/media/filter_interfaces.h"
#include "orvik/platform/media/ids.h"
#include "orvik/platform/media/media_types.h"

namespace orvik::host {
namespace {

// A route is a handful of filters; this bounds the walk should a graph ever hold a loop.
constexpr int kMostFilters = 32;

// Windows Media Audio 1, 2 (7/8), 9 Professional and 9 Lossless.
constexpr WORD kWmaFirstTag = 0x0160;
constexpr WORD kWmaLastTag = 0x0163;

StreamEncoding EncodingOf(const AM_MEDIA_TYPE& type, const WAVEFORMATEX& wave) {
  WORD tag = wave.wFormatTag;
  if (tag == WAVE_FORMAT_EXTENSIBLE && type.cbFormat >= sizeof(WAVEFORMATEXTENSIBLE)) {
    WAVEFORMATEXTENSIBLE extensible;
    std::memcpy(&extensible, type.pbFormat, sizeof extensible);
    if (IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_PCM)) tag = WAVE_FORMAT_PCM;
    if (IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)) tag = WAVE_FORMAT_IEEE_FLOAT;
  }
  if (tag == WAVE_FORMAT_PCM) return StreamEncoding::kPcm;
  if (tag == WAVE_FORMAT_IEEE_FLOAT) return StreamEncoding::kFloat;
  if (tag == WAVE_FORMAT_MPEG || tag == WAVE_FORMAT_MPEGLAYER3 || IsEqualGUID(type.subtype, MEDIASUBTYPE_MP3) ||
      IsEqualGUID(type.subtype, MEDIASUBTYPE_MPEG1AudioPayload) ||
      IsEqualGUID(type.subtype, MEDIASUBTYPE_MPEG1Payload) || IsEqualGUID(type.subtype, MEDIASUBTYPE_MPEG1Packet)) {
    return StreamEncoding::kMpegAudio;
  }
  if (tag >= kWmaFirstTag && tag <= kWmaLastTag) return StreamEncoding::kWindowsMediaAudio;
  return StreamEncoding::kOther;
}

// The audio format of the connection `input` takes part in; false when it carries no audio with a
// wave format block (a byte stream, say).
bool ReadConnectionFormat(IPin* input, StreamFormat* format) {
  AM_MEDIA_TYPE type{};
  if (FAILED(input->ConnectionMediaType(&type))) return false;
  bool audio = false;
  if (IsEqualGUID(type.majortype, MEDIATYPE_Audio) && IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) &&
      type.pbFormat && type.cbFormat >= sizeof(WAVEFORMATEX)) {
    WAVEFORMATEX wave;
    std::memcpy(&wave, type.pbFormat, sizeof wave);
    format->encoding = EncodingOf(type, wave);
    format->sample_rate = static_cast<LONG>(wave.nSamplesPerSec);
    format->channels = wave.nChannels;
    format->bits_per_sample = wave.wBitsPerSample;
    audio = true;
  }
  FreeMediaType(&type);
  return audio;
}

// The filter's first input pin that is connected; null when it has none.
ComPtr<IPin> ConnectedInput(IBaseFilter* filter) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.put())) || !pins) return {};
  for (;;) {
    ComPtr<IPin> pin;
    if (pins->Next(1, pin.put(), nullptr) != S_OK || !pin) return {};
    PIN_DIRECTION direction;
    ComPtr<IPin> peer;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_INPUT &&
        SUCCEEDED(pin->ConnectedTo(peer.put())) && peer) {
      return pin;
    }
  }
}

// The filter whose output pin feeds `input`; null when it is not connected.
ComPtr<IBaseFilter> UpstreamFilter(IPin* input) {
  ComPtr<IPin> output;
  if (FAILED(input->ConnectedTo(output.put())) || !output) return {};
  PIN_INFO info{};
  if (FAILED(output->QueryPinInfo(&info))) return {};
  ComPtr<IBaseFilter> filter;
  filter.attach(info.pFilter);  // QueryPinInfo's reference
  return filter;
}

}  // namespace

HRESULT DescribeOpenedRoute(IOrvikDsPlayer* player, OpenedRoute* route) {
  if (!player || !route) return E_POINTER;
  *route = OpenedRoute();
  ComPtr<IDsPlayerGraph> graph;
  ComPtr<IBaseFilter> renderer;
  if (FAILED(player->QueryInterface(IID_IDsPlayerGraph, graph.put_void())) || !graph ||
      FAILED(graph->FindAudioRenderer(IID_IBaseFilter, renderer.put_void())) || !renderer) {
    return E_UNEXPECTED;
  }
  ComPtr<IPin> input = ConnectedInput(renderer.get());
  if (!input) return E_UNEXPECTED;
  ReadConnectionFormat(input.get(), &route->output);
  route->stream = route->output;
  for (int step = 0; step < kMostFilters && input; ++step) {
    StreamFormat format;
    if (ReadConnectionFormat(input.get(), &format)) route->stream = format;
    const ComPtr<IBaseFilter> upstream = UpstreamFilter(input.get());
    if (!upstream) break;
    CLSID clsid{};
    if (SUCCEEDED(upstream->GetClassID(&clsid)) && IsEqualGUID(clsid, CLSID_OrvikEnvelope)) {
      route->has_fade_step = true;
    }
    input = ConnectedInput(upstream.get());
  }
  return S_OK;
}

}  // namespace orvik::host
