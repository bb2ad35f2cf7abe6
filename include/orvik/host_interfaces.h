// Interfaces the host implements and the player calls: the media property bag, the event
// callback and the manager that supplies renderer filters. Methods stand in their published
// vtable order after IUnknown's three; a host declaring them itself from that order can be called.
#pragma once

#include "orvik/platform/com/automation.h"
#include "orvik/platform/com/unknown.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// A bag mapping LONG property identifiers to VARIANT values (IID_IQuenCsMedia). The player calls
// only GetProperty and Clone; the ids it reads are in orvik/properties.h.
struct IQuenCsMedia : IUnknown {
  // A success code means present and *pValue holds a copy the caller clears; any failure means
  // absent.
  virtual HRESULT STDMETHODCALLTYPE GetProperty(LONG PropertyId, VARIANT* pValue) = 0;
  // Every property at once. The arrays' allocator and ownership are the implementation's to state.
  virtual HRESULT STDMETHODCALLTYPE GetAllProperties(LONG* pCount, LONG** ppPropertyIds, VARIANT** ppValues) = 0;
  // Stores Value under PropertyId; the caller keeps ownership of Value's contents.
  virtual HRESULT STDMETHODCALLTYPE PutProperty(LONG PropertyId, VARIANT Value) = 0;
  // A new, independent bag holding the same properties, queried for riid.
  virtual HRESULT STDMETHODCALLTYPE Clone(REFIID riid, void** ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearProperties() = 0;
  // Replaces this bag's contents with pSource's.
  virtual HRESULT STDMETHODCALLTYPE CopyFrom(REFIID riid, IQuenCsMedia* pSource) = 0;
};

// The host's event sink (IID_IOrvikDsPlayerCallback). Called on the thread that owns the player's
// hidden window or on one of the player's worker threads. Cookie stays owned by the player; vData
// is VT_I4 0 for every event the player raises; the result is ignored.
struct IOrvikDsPlayerCallback : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnPlayerEvent(BSTR Cookie, LONG Event, LONG State, VARIANT vData) = 0;
};

// The host's manager (IID_ICsManager). The player calls only CreateRendererFilter, the ninth
// method; the eight before it belong to the host and are declared here only to hold their slots.
struct ICsManager : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE ManagerReserved1() = 0;
  virtual HRESULT STDMETHODCALLTYPE ManagerReserved2() = 0;
  virtual HRESULT STDMETHODCALLTYPE ManagerReserved3() = 0;
  virtual HRESULT STDMETHODCALLTYPE ManagerReserved4() = 0;
  virtual HRESULT STDMETHODCALLTYPE ManagerReserved5() = 0;
  virtual HRESULT STDMETHODCALLTYPE ManagerReserved6() = 0;
  virtual HRESULT STDMETHODCALLTYPE ManagerReserved7() = 0;
  virtual HRESULT STDMETHODCALLTYPE ManagerReserved8() = 0;
  // On success *ppFilter holds a new reference to a filter (queried for riidFilter) that renders
  // the audio for pDestination. A failure lets the player fall back to the default renderer.
  virtual HRESULT STDMETHODCALLTYPE CreateRendererFilter(REFIID riidMedia, IQuenCsMedia* pDestination,
                                                         REFIID riidFilter, void** ppFilter) = 0;
};

#pragma GCC diagnostic pop
