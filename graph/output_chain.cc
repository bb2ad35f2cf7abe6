// The tail every route ends with: the optional sample-format converter, the optional envelope,
// the host's output filter and the rendering of the last pin; and the connection of two filters by
// pin names that the routes and IDsPlayerGraph share.
#include "graph/filter_module_loader.h"
#include "graph/route_helpers.h"
#include "graph/routes.h"
#include "orvik/identifiers.h"
#include "orvik/modules/envelope_interfaces.h"
#include "orvik/modules/fsconv_interfaces.h"
#include "orvik/modules/module_ids.h"
#include "orvik/player_types.h"
#include "orvik/properties.h"

namespace orvik::graph {

namespace {
constexpr LONGLONG kUnitsPerMs = 10000;  // 100-ns units per millisecond
constexpr LONG kEnvelopeMode = 2;
constexpr double kFoldDownLevel = 0.707;
}  // namespace

// Settles each value on its own: the destination bag's property wins outright, then the source's
// value, then a default. A zero in a source argument means unknown, so kUnknownSourceFormat (0, 0,
// 2) with no properties set gives 16 bits, 44100 and 2 channels. The three output pointers are
// written without a check and must be valid.
HRESULT GetOutputFormat(RouteContext& context, LONG lSrcBits, LONG lSrcRate, LONG lSrcChannels, LONG* plBits,
                        LONG* plRate, LONG* plChannels) {
  IQuenCsMedia* bag = context.DestinationMedia();
  LONG value = 0;

  if (ReadLongProperty(bag, PROPID_CHANNELS, &value))
    *plChannels = value;
  else
    *plChannels = lSrcChannels != 0 ? lSrcChannels : 2;

  if (ReadLongProperty(bag, PROPID_BITS_PER_SAMPLE, &value)) {
    *plBits = value;
  } else if (lSrcBits == 0) {
    *plBits = 16;
  } else {
    // The limit applies only when the bag names no exact size. Without a maximum property a 24-bit
    // source comes down to 16; with a maximum of 24 it stays at 24, and an 8-bit source stays at 8
    // either way.
    LONG limit = 16;
    if (ReadLongProperty(bag, PROPID_MAX_BITS_PER_SAMPLE, &value)) limit = value;
    *plBits = lSrcBits < limit ? lSrcBits : limit;
  }

  // An explicit rate is taken as it is. Otherwise a 192000 source becomes 96000 with native output
  // but stays 192000 without it, while a 96000 source is below the threshold and passes unchanged.
  if (ReadLongProperty(bag, PROPID_SAMPLE_RATE, &value))
    *plRate = value;
  else if (lSrcRate == 0)
    *plRate = 44100;
  else if (lSrcRate > 100000 && context.NativeOutput())
    *plRate = 96000;
  else
    *plRate = lSrcRate;
  return S_OK;
}

// The output format and channel mix are set on the converter before its input is connected. On
// success *ppOutput carries a reference for the caller; a failure after AddFilter leaves the
// converter in the graph.
HRESULT InsertFormatConverter(RouteContext& context, LONG lSrcBits, LONG lSrcRate, LONG lSrcChannels, IPin* pUpstream,
                              IPin** ppOutput) {
  if (ppOutput == nullptr) return E_POINTER;
  IGraphBuilder* const graph = context.Graph();
  if (graph == nullptr) return E_UNEXPECTED;
  LONG bits = 0, rate = 0, channels = 0;
  // The status can be ignored because GetOutputFormat returns S_OK on every path.
  GetOutputFormat(context, lSrcBits, lSrcRate, lSrcChannels, &bits, &rate, &channels);

  ComPtr<IBaseFilter> converter;
  ORVIK_RETURN_IF_FAILED(CreateInstanceFromModule(ComponentModule(), modules::kFsConvModuleName,
                                                  CLSID_TolvaneFsConvFilter, nullptr, CLSCTX_INPROC_SERVER,
                                                  IID_IBaseFilter, converter.put_void()));
  ORVIK_RETURN_IF_FAILED(graph->AddFilter(converter.get(), nullptr));
  ComPtr<IFsConvOutputFormat> format;
  ORVIK_RETURN_IF_FAILED(converter->QueryInterface(IID_IFsConvOutputFormat, format.put_void()));
  if (FAILED(format->SetOutputFormat(bits, rate, channels))) {
    // The converter may not produce the computed sample size; the source's own is the fallback.
    ORVIK_RETURN_IF_FAILED(format->SetOutputFormat(lSrcBits, rate, channels));
  }
  ORVIK_RETURN_IF_FAILED(SetChannelMix(lSrcChannels, channels, converter.get()));
  ComPtr<IPin> input;
  ORVIK_RETURN_IF_FAILED(FindPinByName(converter.get(), L"In", &input));
  ORVIK_RETURN_IF_FAILED(graph->Connect(pUpstream, input.get()));
  return converter->FindPin(L"Out", ppOutput);
}

// Folding down is chosen only from three or more channels to two or fewer: 6 to 2 gets mode 2 with
// both levels set, while 6 to 6, 2 to 2 and 1 to 2 get mode 0.
HRESULT SetChannelMix(LONG lSrcChannels, LONG lOutChannels, IBaseFilter* pConverter) {
  if (pConverter == nullptr) return E_POINTER;
  ComPtr<IFsConvChannelMix> mix;
  ORVIK_RETURN_IF_FAILED(pConverter->QueryInterface(IID_IFsConvChannelMix, mix.put_void()));
  if (lSrcChannels >= 3 && lOutChannels <= 2) {
    ORVIK_RETURN_IF_FAILED(mix->SetMixMode(2));
    ORVIK_RETURN_IF_FAILED(mix->SetMixLevels(kFoldDownLevel, kFoldDownLevel));
  } else {
    ORVIK_RETURN_IF_FAILED(mix->SetMixMode(0));
  }
  return S_OK;
}

// On success the caller owns one reference to *ppOutput, whether it is the envelope's output or
// the upstream pin itself, so it releases the result the same way in both cases.
HRESULT InsertEnvelope(RouteContext& context, IPin* pUpstream, IPin** ppOutput) {
  if (ppOutput == nullptr) return E_POINTER;
  auto pass_through = [&] {
    *ppOutput = pUpstream;
    // The caller's smart pointer will release this pin, so the borrowed one needs a reference of
    // its own.
    if (pUpstream) pUpstream->AddRef();
    return S_OK;
  };
  const LONG start = context.StartTime();
  const LONG stop = context.StopTime();
  // This also covers a bag that gave no range, since both ends are then -1 and compare equal.
  if (stop == start) return pass_through();
  LONG time1 = 0, time2 = 0;
  // The first time decides whether there is an envelope at all; a second time alone has no effect,
  // and a missing second time counts as 0.
  const bool has_time1 = ReadLongProperty(context.SourceMedia(), PROPID_ENVELOPE_TIME1, &time1);
  if (!ReadLongProperty(context.SourceMedia(), PROPID_ENVELOPE_TIME2, &time2)) time2 = 0;
  if (!has_time1) return pass_through();
  IGraphBuilder* const graph = context.Graph();
  if (graph == nullptr) return E_UNEXPECTED;

  ComPtr<IBaseFilter> envelope;
  ORVIK_RETURN_IF_FAILED(CreateInstanceFromModule(ComponentModule(), modules::kEnvelopeModuleName, CLSID_OrvikEnvelope,
                                                  nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, envelope.put_void()));
  ComPtr<IEnvelopeControl> control;
  ORVIK_RETURN_IF_FAILED(envelope->QueryInterface(IID_IEnvelopeControl, control.put_void()));
  // Equal ends have already left, so this catches a range with just one end given, such as 5000 to
  // -1. The envelope is not in the graph yet and is simply released.
  if (start == -1 || stop == -1) return DSPLAYER_E_NORANGE;

  // 64-bit products: a range of ten minutes is already beyond 32 bits in 100-ns units.
  control->SetRangeLength((static_cast<LONGLONG>(stop) - start) * kUnitsPerMs);
  // Milliseconds become 100-ns units: 500 gives 5,000,000. The cast comes before the
  // multiplication so that the product is computed in 64 bits.
  control->SetEnvelopeTime1(static_cast<LONGLONG>(time1) * kUnitsPerMs, kEnvelopeMode);
  control->SetEnvelopeTime2(static_cast<LONGLONG>(time2) * kUnitsPerMs, kEnvelopeMode);

  ORVIK_RETURN_IF_FAILED(graph->AddFilter(envelope.get(), nullptr));
  ComPtr<IPin> input;
  ORVIK_RETURN_IF_FAILED(FindPinByName(envelope.get(), L"In", &input));
  ORVIK_RETURN_IF_FAILED(graph->Connect(pUpstream, input.get()));
  ORVIK_RETURN_IF_FAILED(envelope->FindPin(L"Out", ppOutput));
  return S_OK;
}

// The filter is only added here, not connected. It has to be in the graph before Render or
// RenderFile runs, because the graph manager tries filters already present before it looks for
// others.
HRESULT AddRendererFilter(RouteContext& context) {
  // The host may replace its manager from another thread meanwhile: this call keeps its own.
  const ComPtr<ICsManager> manager = context.Manager();
  IGraphBuilder* const graph = context.Graph();
  // Having no manager fails the whole chain, unlike a manager that is there but declines.
  if (!manager || graph == nullptr) return E_FAIL;
  ComPtr<IBaseFilter> renderer;
  const HRESULT hr =
      manager->CreateRendererFilter(IID_IQuenCsMedia, context.DestinationMedia(), IID_IBaseFilter, renderer.put_void());
  // A manager that declines leaves the rendering step to the graph's default renderer.
  if (FAILED(hr) || !renderer) return S_OK;
  ORVIK_RETURN_IF_FAILED(graph->AddFilter(renderer.get(), nullptr));
  return S_OK;
}

// Each stage takes the previous stage's output pin, and the pin that comes out of the envelope
// step is rendered. The caller keeps its reference to `last`.
HRESULT FinishOutputChain(RouteContext& context, IPin* last, const SourceFormat* convert) {
  ComPtr<IPin> converted;
  if (convert != nullptr) {
    ORVIK_RETURN_IF_FAILED(
        InsertFormatConverter(context, convert->bits, convert->rate, convert->channels, last, converted.put()));
    // `last` is now a borrowed pointer that `converted` keeps alive, which is why `converted` is
    // declared outside the block.
    last = converted.get();
  }
  ComPtr<IPin> enveloped;
  ORVIK_RETURN_IF_FAILED(InsertEnvelope(context, last, enveloped.put()));
  ORVIK_RETURN_IF_FAILED(AddRendererFilter(context));
  IGraphBuilder* const graph = context.Graph();
  if (graph == nullptr) return E_UNEXPECTED;
  // Render can succeed with a code other than S_OK, such as a partial render, so callers must test
  // with FAILED or SUCCEEDED and not compare with S_OK.
  return graph->Render(enveloped.get());
}

HRESULT FindFilterPin(IUnknown* unknown, LPCWSTR name, ComPtr<IPin>* pin) {
  ComPtr<IBaseFilter> filter;
  HRESULT hr = unknown->QueryInterface(IID_IBaseFilter, filter.put_void());
  if (FAILED(hr)) return hr;
  hr = filter->FindPin(name, pin->put());
  if (FAILED(hr)) return hr;
  // A success status with no pin is turned into a failure, so callers can use the pin without
  // testing it.
  return *pin ? S_OK : E_FAIL;
}

HRESULT ConnectFilters(IGraphBuilder* graph, IUnknown* pUpstreamFilter, LPCWSTR pszOutputPinName,
                       IUnknown* pDownstreamFilter, LPCWSTR pszInputPinName) {
  ComPtr<IPin> output;
  ORVIK_RETURN_IF_FAILED(FindFilterPin(pUpstreamFilter, pszOutputPinName, &output));
  ComPtr<IPin> input;
  ORVIK_RETURN_IF_FAILED(FindFilterPin(pDownstreamFilter, pszInputPinName, &input));
  // Connect may insert intermediate filters between the two pins when they do not agree directly.
  // Both filters must already be in this graph.
  const HRESULT hr = graph->Connect(output.get(), input.get());
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace orvik::graph
