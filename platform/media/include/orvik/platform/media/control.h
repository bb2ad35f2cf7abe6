// The graph manager's scriptable control interfaces (IMediaControl, IMediaEvent, IMediaEventEx)
// and the renderers' IBasicAudio / IBasicVideo, in their published vtable order. All derive from
// IDispatch; `long` in the published contract is LONG here.
#pragma once

#include "orvik/platform/media/dispatch.h"
#include "orvik/platform/media/media_types.h"

// Lets a host drive a filter graph and its renderers through COM: transport commands go in by one
// interface, events come back by another, and sound and picture settings have one each. The
// structs hold no state, just pure virtual slots. A host calls Run, collects events with GetEvent
// and gives each event's values back to FreeEventParams. IUnknown fills slots 0 to 2 and IDispatch
// 3 to 6, so a struct derived directly from IDispatch starts its own methods at slot 7; inserting
// or moving a method shifts the slots after it.
typedef LONG OAFilterState;
typedef LONG_PTR OAHWND;
// Carries an event handle as an integer, so it has to be as wide as a pointer; LONG would cut the
// handle on a 64-bit build.
typedef LONG_PTR OAEVENT;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The order Run, Pause, Stop is the reverse of IMediaFilter's, so a pointer to one must be
// obtained by QueryInterface and not by reinterpreting the other.
struct IMediaControl : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Run() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  // A state change can finish after Run or Pause has returned; this waits up to msTimeout
  // milliseconds for it. The result uses the numbers of FILTER_STATE, so 1 means paused.
  virtual HRESULT STDMETHODCALLTYPE GetState(LONG msTimeout, OAFilterState* pfs) = 0;
  virtual HRESULT STDMETHODCALLTYPE RenderFile(BSTR strFilename) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddSourceFilter(BSTR strFilename, IDispatch** ppUnk) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FilterCollection(IDispatch** ppUnk) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RegFilterCollection(IDispatch** ppUnk) = 0;
  virtual HRESULT STDMETHODCALLTYPE StopWhenReady() = 0;
};

struct IMediaEvent : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT* hEvent) = 0;
  // msTimeout in milliseconds, INFINITE (-1) to wait without end; E_ABORT when nothing arrived.
  virtual HRESULT STDMETHODCALLTYPE GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2,
                                             LONG msTimeout) = 0;
  virtual HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG msTimeout, LONG* pEvCode) = 0;
  virtual HRESULT STDMETHODCALLTYPE CancelDefaultHandling(LONG lEvCode) = 0;
  virtual HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(LONG lEvCode) = 0;
  // Call this once for each event GetEvent returned, with the same three values: some codes carry
  // a BSTR or an interface reference in their parameters, and lEvCode decides how they are
  // released.
  virtual HRESULT STDMETHODCALLTYPE FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) = 0;
};

struct IMediaEventEx : IMediaEvent {
  // The posted message only says that events are waiting. One message may stand for several, so
  // the handler calls GetEvent with a timeout of 0 until it fails.
  virtual HRESULT STDMETHODCALLTYPE SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetNotifyFlags(LONG lNoNotifyFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNotifyFlags(LONG* lplNoNotifyFlags) = 0;
};
// A flag for SetNotifyFlags that turns notification off; passing 0 turns it on again.
#define AM_MEDIAEVENT_NONOTIFY 0x01

struct IBasicAudio : IDispatch {
  // Hundredths of a decibel from -10000 (silence) to 0 (full volume): -600 is 6 dB down, about
  // half the amplitude.
  virtual HRESULT STDMETHODCALLTYPE put_Volume(LONG lVolume) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Volume(LONG* plVolume) = 0;
  // Hundredths of a decibel from -10000 to 10000, with 0 as the centre. The sign picks the channel
  // to weaken: -1000 lowers the right one by 10 dB and leaves the left as it is.
  virtual HRESULT STDMETHODCALLTYPE put_Balance(LONG lBalance) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Balance(LONG* plBalance) = 0;
};

// Declared for the vtable only; no filter of the engine implements it.
struct IBasicVideo : IDispatch {
  // REFTIME counts seconds as a double, unlike REFERENCE_TIME: 25 frames per second give 0.04
  // here, not 400000.
  virtual HRESULT STDMETHODCALLTYPE get_AvgTimePerFrame(REFTIME* pAvgTimePerFrame) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BitRate(LONG* pBitRate) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BitErrorRate(LONG* pBitErrorRate) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_VideoWidth(LONG* pVideoWidth) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_VideoHeight(LONG* pVideoHeight) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_SourceLeft(LONG SourceLeft) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SourceLeft(LONG* pSourceLeft) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_SourceWidth(LONG SourceWidth) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SourceWidth(LONG* pSourceWidth) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_SourceTop(LONG SourceTop) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SourceTop(LONG* pSourceTop) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_SourceHeight(LONG SourceHeight) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SourceHeight(LONG* pSourceHeight) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DestinationLeft(LONG DestinationLeft) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DestinationLeft(LONG* pDestinationLeft) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DestinationWidth(LONG DestinationWidth) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DestinationWidth(LONG* pDestinationWidth) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DestinationTop(LONG DestinationTop) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DestinationTop(LONG* pDestinationTop) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DestinationHeight(LONG DestinationHeight) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DestinationHeight(LONG* pDestinationHeight) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSourcePosition(LONG Left, LONG Top, LONG Width, LONG Height) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSourcePosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDefaultSourcePosition() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDestinationPosition(LONG Left, LONG Top, LONG Width, LONG Height) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDestinationPosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDefaultDestinationPosition() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVideoSize(LONG* pWidth, LONG* pHeight) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVideoPaletteEntries(LONG StartIndex, LONG Entries, LONG* pRetrieved,
                                                           LONG* pPalette) = 0;
  // Meant to be called twice: with a null pDIBImage to learn the size, then with a buffer that
  // large. The size counts bytes although the buffer is typed LONG*.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentImage(LONG* pBufferSize, LONG* pDIBImage) = 0;
  // Answers S_OK for yes and S_FALSE for no. Both pass SUCCEEDED, so compare with S_OK.
  virtual HRESULT STDMETHODCALLTYPE IsUsingDefaultSource() = 0;
  virtual HRESULT STDMETHODCALLTYPE IsUsingDefaultDestination() = 0;
};

#pragma GCC diagnostic pop
