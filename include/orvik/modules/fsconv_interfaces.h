// The format converter's private interfaces, in their vtable order (IUnknown's three first).
//
// IFsConvOutputFormat
//   1 SetOutputFormat(bits, rate, channels): 8, 16, 24 or 32-bit integer PCM, 8000 to 192000 Hz,
//     1 to 8 channels; anything else is E_INVALIDARG. While the output pin is connected a different
//     format is refused with VFW_E_ALREADY_CONNECTED (the same format is S_OK); before that the
//     format is what the output pin offers, whether or not the input is connected.
//   2 GetOutputFormat(&bits, &rate, &channels): the format set, or zeros when none was set (the
//     converter then offers 16 bits at the input's rate and channel count).
// IFsConvChannelMix
//   1 SetMixMode(mode): 0 maps channels one to one (a mono input feeds every output channel, a
//     stereo input to mono output is the pair's average; otherwise channels the output lacks are
//     dropped and extra output channels are silent); 2 folds a
//     surround input down to stereo (or mono) with the two levels. Other modes: E_INVALIDARG.
//   2 GetMixMode(&mode)
//   3 SetMixLevels(level1, level2): in mode 2, level1 scales the centre channel into both front
//     channels and level2 scales each surround (back and side) channel into the front channel of
//     its side; the low-frequency channel is left out. Levels must lie in 0..4.
//   4 GetMixLevels(&level1, &level2)
// Mix settings take effect when streaming starts (the filter leaving the stopped state) and at each
// flush. Thread-safe.
#pragma once

#include "orvik/platform/com/unknown.h"

// {B57251C2-3FD2-4ADE-9C7C-A436947B6FD4}
inline constexpr IID IID_IFsConvOutputFormat = {
    0xB57251C2, 0x3FD2, 0x4ADE, {0x9C, 0x7C, 0xA4, 0x36, 0x94, 0x7B, 0x6F, 0xD4}};
// {406700C7-02EE-47F4-9709-9191B5B5FC32}
inline constexpr IID IID_IFsConvChannelMix = {
    0x406700C7, 0x02EE, 0x47F4, {0x97, 0x09, 0x91, 0x91, 0xB5, 0xB5, 0xFC, 0x32}};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct IFsConvOutputFormat : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetOutputFormat(LONG lBits, LONG lSampleRate, LONG lChannels) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputFormat(LONG* plBits, LONG* plSampleRate, LONG* plChannels) = 0;
};

struct IFsConvChannelMix : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetMixMode(LONG lMode) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMixMode(LONG* plMode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMixLevels(double dLevel1, double dLevel2) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMixLevels(double* pdLevel1, double* pdLevel2) = 0;
};
#pragma GCC diagnostic pop
