// The tail every route ends with: the optional sample-format converter, the optional envelope,
// the host's output filter, and the pin lookup by direction.
#include "graph/filter_module_loader.h"
#include "graph/route_helpers.h"
#include "orvik/modules/envelope_interfaces.h"
#include "orvik/modules/fsconv_interfaces.h"
#include "orvik/modules/module_ids.h"
#include "orvik/properties.h"
#include "player/player.h"

namespace orvik::player {

namespace {
constexpr LONGLONG kUnitsPerMs = 10000;  // 100-ns units per millisecond
constexpr LONG kEnvelopeMode = 2;
constexpr double kFoldDownLevel = 0.707;
}  // namespace

// Settles each value separately: the destination's property wins, then the source's value, then a
// default; a source value of 0 means unknown. With no destination properties, a 24-bit, 96000 Hz,
// 6-channel source gives 16, 96000 and 6, while 0, 0, 0 gives 16, 44100 and 2. A null bag simply
// reads as having no properties.
HRESULT OrvikDsPlayer::GetOutputFormat(LONG lSrcBits, LONG lSrcRate, LONG lSrcChannels, LONG* plBits, LONG* plRate,
                                       LONG* plChannels) {
  IQuenCsMedia* bag = m_pDestinationMedia.get();
  LONG value = 0;

  if (graph::ReadLongProperty(bag, PROPID_CHANNELS, &value))
    *plChannels = value;
  else
    *plChannels = lSrcChannels != 0 ? lSrcChannels : 2;

  if (graph::ReadLongProperty(bag, PROPID_BITS_PER_SAMPLE, &value)) {
    *plBits = value;
  } else if (lSrcBits == 0) {
    *plBits = 16;
  } else {
    // The limit only lowers the sample size: without a maximum property 24 bits become 16 and 8
    // stay 8, and with a maximum of 24 a 24-bit source keeps its size.
    LONG limit = 16;
    if (graph::ReadLongProperty(bag, PROPID_MAX_BITS_PER_SAMPLE, &value)) limit = value;
    *plBits = lSrcBits < limit ? lSrcBits : limit;
  }

  if (graph::ReadLongProperty(bag, PROPID_SAMPLE_RATE, &value))
    *plRate = value;
  else if (lSrcRate == 0)
    *plRate = 44100;
  else if (lSrcRate > 100000 && m_bNativeOutput != 0)
    *plRate = 96000;
  else
    *plRate = lSrcRate;
  return S_OK;
}

// On success the caller owns the reference in *ppOutput. Later failures leave the converter in the
// graph, because nothing here removes it.
HRESULT OrvikDsPlayer::InsertFormatConverter(LONG lSrcBits, LONG lSrcRate, LONG lSrcChannels, IPin* pUpstream,
                                             IPin** ppOutput) {
  if (ppOutput == nullptr) return E_POINTER;
  if (!m_pGraph) return E_UNEXPECTED;
  LONG bits = 0, rate = 0, channels = 0;
  GetOutputFormat(lSrcBits, lSrcRate, lSrcChannels, &bits, &rate, &channels);

  ComPtr<IBaseFilter> converter;
  ORVIK_RETURN_IF_FAILED(graph::CreateInstanceFromModule(graph::ComponentModule(), modules::kFsConvModuleName,
                                                         CLSID_TolvaneFsConvFilter, nullptr, CLSCTX_INPROC_SERVER,
                                                         IID_IBaseFilter, converter.put_void()));
  ORVIK_RETURN_IF_FAILED(m_pGraph->AddFilter(converter.get(), nullptr));
  ComPtr<IFsConvOutputFormat> format;
  ORVIK_RETURN_IF_FAILED(converter->QueryInterface(IID_IFsConvOutputFormat, format.put_void()));
  if (FAILED(format->SetOutputFormat(bits, rate, channels))) {
    // The converter may not produce the computed sample size; the source's own is the fallback.
    ORVIK_RETURN_IF_FAILED(format->SetOutputFormat(lSrcBits, rate, channels));
  }
  // Takes the resolved channel count, not the source's, because the destination may have changed
  // it.
  ORVIK_RETURN_IF_FAILED(SetChannelMix(lSrcChannels, channels, converter.get()));
  ComPtr<IPin> input;
  ORVIK_RETURN_IF_FAILED(graph::FindPinByName(converter.get(), L"In", &input));
  // The graph manager may put other filters between the two pins, which is how a compressed
  // upstream pin gets its decoder. Both filters must be in the graph by now.
  ORVIK_RETURN_IF_FAILED(m_pGraph->Connect(pUpstream, input.get()));
  return converter->FindPin(L"Out", ppOutput);
}

HRESULT OrvikDsPlayer::SetChannelMix(LONG lSrcChannels, LONG lOutChannels, IBaseFilter* pConverter) {
  if (pConverter == nullptr) return E_POINTER;
  ComPtr<IFsConvChannelMix> mix;
  ORVIK_RETURN_IF_FAILED(pConverter->QueryInterface(IID_IFsConvChannelMix, mix.put_void()));
  // Only a reduction from three or more channels to two or fewer is folded down: 6 to 2 uses mode
  // 2 with levels, while 6 to 6 and 2 to 1 use mode 0.
  if (lSrcChannels >= 3 && lOutChannels <= 2) {
    ORVIK_RETURN_IF_FAILED(mix->SetMixMode(2));
    ORVIK_RETURN_IF_FAILED(mix->SetMixLevels(kFoldDownLevel, kFoldDownLevel));
  } else {
    ORVIK_RETURN_IF_FAILED(mix->SetMixMode(0));
  }
  return S_OK;
}

// Callers can treat both outcomes alike: *ppOutput is either the envelope's output pin or
// pUpstream itself, and carries a reference they must release.
HRESULT OrvikDsPlayer::InsertEnvelope(IPin* pUpstream, IPin** ppOutput) {
  if (ppOutput == nullptr) return E_POINTER;
  auto pass_through = [&] {
    *ppOutput = pUpstream;
    if (pUpstream) pUpstream->AddRef();
    return S_OK;
  };
  // Equal times mean no range, and this includes both being -1, so that pair passes through and
  // never reaches the -1 test below.
  if (m_lStopTime == m_lStartTime) return pass_through();
  LONG time1 = 0, time2 = 0;
  const bool has_time1 = graph::ReadLongProperty(m_pSourceMedia.get(), PROPID_ENVELOPE_TIME1, &time1);
  // The second time is optional and counts as 0 when absent; without the first, the envelope is
  // left out altogether.
  if (!graph::ReadLongProperty(m_pSourceMedia.get(), PROPID_ENVELOPE_TIME2, &time2)) time2 = 0;
  if (!has_time1) return pass_through();
  if (!m_pGraph) return E_UNEXPECTED;

  ComPtr<IBaseFilter> envelope;
  ORVIK_RETURN_IF_FAILED(graph::CreateInstanceFromModule(graph::ComponentModule(), modules::kEnvelopeModuleName,
                                                         CLSID_OrvikEnvelope, nullptr, CLSCTX_INPROC_SERVER,
                                                         IID_IBaseFilter, envelope.put_void()));
  ComPtr<IEnvelopeControl> control;
  ORVIK_RETURN_IF_FAILED(envelope->QueryInterface(IID_IEnvelopeControl, control.put_void()));
  // Reached when just one end is -1, for example start 0 and stop -1. Failing before AddFilter
  // keeps the unused envelope out of the graph.
  if (m_lStartTime == -1 || m_lStopTime == -1) return DSPLAYER_E_NORANGE;

  // 64-bit products: a range of ten minutes is already beyond 32 bits in 100-ns units.
  control->SetRangeLength((static_cast<LONGLONG>(m_lStopTime) - m_lStartTime) * kUnitsPerMs);
  // Property times are in milliseconds, so 500 becomes 5000000 units.
  control->SetEnvelopeTime1(static_cast<LONGLONG>(time1) * kUnitsPerMs, kEnvelopeMode);
  control->SetEnvelopeTime2(static_cast<LONGLONG>(time2) * kUnitsPerMs, kEnvelopeMode);

  ORVIK_RETURN_IF_FAILED(m_pGraph->AddFilter(envelope.get(), nullptr));
  ComPtr<IPin> input;
  ORVIK_RETURN_IF_FAILED(graph::FindPinByName(envelope.get(), L"In", &input));
  ORVIK_RETURN_IF_FAILED(m_pGraph->Connect(pUpstream, input.get()));
  ORVIK_RETURN_IF_FAILED(envelope->FindPin(L"Out", ppOutput));
  return S_OK;
}

// Success does not prove that a renderer was added, only that the caller may go on to render. A
// missing manager or graph is an error, and so is a supplied filter that the graph refuses.
HRESULT OrvikDsPlayer::AddRendererFilter() {
  // The host may replace its manager from another thread meanwhile: this call keeps its own.
  const ComPtr<ICsManager> manager = Manager();
  if (!manager || !m_pGraph) return E_FAIL;
  ComPtr<IBaseFilter> renderer;
  const HRESULT hr =
      manager->CreateRendererFilter(IID_IQuenCsMedia, m_pDestinationMedia.get(), IID_IBaseFilter, renderer.put_void());
  // A manager that declines leaves the rendering step to the graph's default renderer.
  if (FAILED(hr) || !renderer) return S_OK;
  ORVIK_RETURN_IF_FAILED(m_pGraph->AddFilter(renderer.get(), nullptr));
  return S_OK;
}

}  // namespace orvik::player
