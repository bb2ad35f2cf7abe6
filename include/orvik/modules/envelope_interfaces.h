// The envelope filter's private interface, in its vtable order (IUnknown's three first).
//
// The envelope shapes a play range of known length L (100-ns units):
//   gain(t) = fadeIn(t) × fadeOut(t), t = stream position within the range
//   fadeIn(t)  = curve1(t / T1) for 0 <= t < T1, 1 after; 0 before the range start
//   fadeOut(t) = curve2((L - t) / T2) for L - T2 < t <= L, 1 before; 0 after the range end
// where T1 and T2 are the two envelope times and each curve is chosen by its mode:
//   0 none (that fade is off), 1 linear (x), 2 smooth (0.5 - 0.5·cos(πx), a raised cosine with
//   zero slope at both ends). A time of 0 turns its fade off.
// Positions come from the stream, not from a count of samples: a sample's position is its
// segment's start plus its time × the segment's rate, and each frame in it one sample period
// after the one before (the frames are the file's own at any rate; the renderer changes the
// tempo). The range is placed so that it ends at the segment's stop position when that is known
// (the player sets it to the range's end), or starts at the first segment's start otherwise. So
// the gain is right after every seek.
//
//   1 SetRangeLength(length): > 0, else E_INVALIDARG
//   2 GetRangeLength(&length)
//   3 SetEnvelopeTime1(time, mode): the fade-in, time >= 0 and mode 0..2, else E_INVALIDARG
//   4 GetEnvelopeTime1(&time, &mode)
//   5 SetEnvelopeTime2(time, mode): the fade-out, as above
//   6 GetEnvelopeTime2(&time, &mode)
// Settings may change at any time; the next buffer uses them. Thread-safe.
#pragma once

#include "orvik/platform/com/unknown.h"

typedef LONGLONG REFERENCE_TIME;

// {443B70CA-7587-4C2E-8A47-70417661B942}
inline constexpr IID IID_IEnvelopeControl = {
    0x443B70CA, 0x7587, 0x4C2E, {0x8A, 0x47, 0x70, 0x41, 0x76, 0x61, 0xB9, 0x42}};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct IEnvelopeControl : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetRangeLength(REFERENCE_TIME rtLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRangeLength(REFERENCE_TIME* prtLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetEnvelopeTime1(REFERENCE_TIME rtTime, LONG lMode) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEnvelopeTime1(REFERENCE_TIME* prtTime, LONG* plMode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetEnvelopeTime2(REFERENCE_TIME rtTime, LONG lMode) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEnvelopeTime2(REFERENCE_TIME* prtTime, LONG* plMode) = 0;
};
#pragma GCC diagnostic pop
