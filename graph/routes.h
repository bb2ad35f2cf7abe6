// The graph routes and the output chain they end with. Each route builds into the context's graph
// without running it and returns an HRESULT; the path is the caller's; pins passed in are
// borrowed, pins handed out carry one reference for the caller. Nothing here keeps state between
// calls.
#pragma once

#include "graph/route_context.h"
#include "orvik/platform/com/automation.h"
#include "orvik/platform/com/runtime.h"

namespace orvik::graph {

// --- Routing (source_routing.cc, wave_route.cc, playlist_route.cc)
// The bits per sample, rate and channels of a WAVE file; FALSE for any other file.
BOOL ReadWaveFormat(BSTR bstrPath, LONG* plBitsPerSample, LONG* plSampleRate, LONG* plChannels);
HRESULT BuildWaveGraph(RouteContext& context, BSTR path, LONG lReserved);
HRESULT BuildGraphByFileType(RouteContext& context, BSTR path);
HRESULT BuildPlaylistGraph(RouteContext& context, BSTR path);
HRESULT RetryOnOtherDrives(RouteContext& context, BSTR path);

// --- Per-format routes
HRESULT BuildMp3Graph(RouteContext& context, BSTR bstrPath);
HRESULT BuildMpegSplitterGraph(RouteContext& context, IBaseFilter* pSourceFilter, BOOL bUseAcmWrapper);
HRESULT BuildWindowsMediaGraph(RouteContext& context, BSTR path, LONG lReserved);
HRESULT BuildAa3Graph(RouteContext& context, BSTR path);
HRESULT BuildM4aGraph(RouteContext& context, BSTR path);
HRESULT BuildSourceFilterGraph(RouteContext& context, BSTR path);

// --- Output chain (output_chain.cc)
HRESULT GetOutputFormat(RouteContext& context, LONG lSrcBits, LONG lSrcRate, LONG lSrcChannels, LONG* plBits,
                        LONG* plRate, LONG* plChannels);
HRESULT InsertFormatConverter(RouteContext& context, LONG lSrcBits, LONG lSrcRate, LONG lSrcChannels, IPin* pUpstream,
                              IPin** ppOutput);
HRESULT SetChannelMix(LONG lSrcChannels, LONG lOutChannels, IBaseFilter* pConverter);
HRESULT InsertEnvelope(RouteContext& context, IPin* pUpstream, IPin** ppOutput);
HRESULT AddRendererFilter(RouteContext& context);

// The source format a route tells the format converter.
struct SourceFormat {
  LONG bits;
  LONG rate;
  LONG channels;
};
// What the routes that do not read the stream's format tell the converter.
inline constexpr SourceFormat kUnknownSourceFormat{0, 0, 2};

// The tail every route with an output chain ends with: the format converter on `last` when
// `convert` is given, then the envelope, the host's output filter and the rendering of the last
// pin. The first failing step's status is returned; otherwise Render's own, success codes
// included, for the route to report as its own rules say.
HRESULT FinishOutputChain(RouteContext& context, IPin* last, const SourceFormat* convert);

// IDsPlayerGraph's connection of two filters by pin names: both are queried for IBaseFilter, the
// named pins are found and the graph's intelligent connection joins them. Any success is S_OK.
HRESULT ConnectFilters(IGraphBuilder* graph, IUnknown* pUpstreamFilter, LPCWSTR pszOutputPinName,
                       IUnknown* pDownstreamFilter, LPCWSTR pszInputPinName);
// `unknown` queried for IBaseFilter, then its pin `name`; E_FAIL when the filter answers without
// a pin.
HRESULT FindFilterPin(IUnknown* unknown, LPCWSTR name, ComPtr<IPin>* pin);

}  // namespace orvik::graph
