// Interfaces of the player object: the entry interface IOrvikDsPlayer and the three framework
// interfaces for graph building, transport control and audio control. Methods stand in their
// published vtable order after IUnknown's three. Every interface `long` is LONG (32 bits);
// positions and durations are milliseconds.
#pragma once

#include "orvik/host_interfaces.h"
#include "orvik/platform/com/unknown.h"

// Defined by the media layer (struct IBaseFilter : IMediaFilter, struct IPin : IUnknown).
struct IBaseFilter;
struct IPin;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The entry interface a host uses first (IID_IOrvikDsPlayer). The REFIID arguments and Flag are
// accepted and not consulted.
struct IOrvikDsPlayer : IUnknown {
  // pUnk is queried for ICsManager; the player keeps that reference.
  virtual HRESULT STDMETHODCALLTYPE SetDsPlayerCsManager(REFIID riid, IUnknown* pUnk) = 0;
  // Opens the file the source bag names; both bags are cloned.
  virtual HRESULT STDMETHODCALLTYPE OpenDsPlayer(REFIID riidSource, IQuenCsMedia* pSource, REFIID riidDestination,
                                                 IQuenCsMedia* pDestination, LONG Flag) = 0;
  // pUnk is queried for IOrvikDsPlayerCallback and held without a reference; NULL detaches.
  virtual HRESULT STDMETHODCALLTYPE SetPlayerCallback(REFIID riid, IUnknown* pUnk) = 0;
};

// Graph building (IID_IDsPlayerGraph). Filter and pin names go unchanged to AddFilter,
// FindFilterByName and FindPin. Every reference written to an out-parameter is the caller's.
struct IDsPlayerGraph : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE InsertFilterBeforeRenderer(REFCLSID clsid, LPCWSTR pszFilterName,
                                                               LPCWSTR pszInputPinName, LPCWSTR pszOutputPinName,
                                                               REFIID riid, void** ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAudioRenderer(REFIID riid, void** ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindVideoRenderer(REFIID riid, void** ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryGraph(REFIID riid, void** ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFilterByName(LPCWSTR pszFilterName, REFIID riid, void** ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateGraph() = 0;
  virtual HRESULT STDMETHODCALLTYPE ReleaseGraph() = 0;
  virtual HRESULT STDMETHODCALLTYPE ConnectFilters(REFIID riidUpstream, IUnknown* pUpstreamFilter,
                                                   LPCWSTR pszOutputPinName, REFIID riidDownstream,
                                                   IUnknown* pDownstreamFilter, LPCWSTR pszInputPinName) = 0;
  // pReserved is not consulted; it keeps its pointer-sized slot in the argument layout.
  virtual HRESULT STDMETHODCALLTYPE AddFilterByClsid(REFCLSID clsid, void* pReserved, IBaseFilter** ppFilter) = 0;
  virtual HRESULT STDMETHODCALLTYPE DisconnectPin(REFIID riidFilter, IUnknown* pFilter, LPCWSTR pszPinName,
                                                  REFIID riidPin, void** ppPin, void** ppPeerPin) = 0;
};

// Transport control (IID_IDsPlayerControl). The reserved methods ignore their argument.
struct IDsPlayerControl : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE ControlReserved1(LONG lReserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE Play() = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  // Nonzero pauses; zero resumes through Play.
  virtual HRESULT STDMETHODCALLTYPE Pause(LONG bPause) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRate(double dRate) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRate(double* pdRate) = 0;
  virtual HRESULT STDMETHODCALLTYPE FastForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE Rewind() = 0;
  virtual HRESULT STDMETHODCALLTYPE EndScan() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetScanParameters(LONG lIntervalMs, LONG lStepMs) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetScanParameters(LONG* plIntervalMs, LONG* plStepMs) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* pllDurationMs) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPosition(LONGLONG* pllPositionMs) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPosition(LONGLONG llPositionMs) = 0;
  virtual HRESULT STDMETHODCALLTYPE ControlReserved2(LONG lReserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE ControlReserved3(LONG lReserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE ControlReserved4(LONG lReserved) = 0;
  // A DsPlayerState value.
  virtual HRESULT STDMETHODCALLTYPE GetState(LONG* plState) = 0;
};

// Audio control (IID_IDsPlayerAudio): volume in hundredths of a decibel (0 full, -10000 silent),
// balance -10000 (left) to 10000 (right). The reserved methods answer DSPLAYER_E_NOTSUPPORTED.
struct IDsPlayerAudio : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetVolume(LONG lVolume) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVolume(LONG* plVolume) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBalance(LONG lBalance) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBalance(LONG* plBalance) = 0;
  virtual HRESULT STDMETHODCALLTYPE AudioReserved1(LONG lReserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE AudioReserved2(LONG lReserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE AudioReserved3(LONG lReserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE AudioReserved4(LONG lReserved1, LONG lReserved2) = 0;
};

#pragma GCC diagnostic pop
