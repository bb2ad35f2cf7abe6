// Plain PCM sample handling shared by the converter and the envelope: which integer or float
// layout a wave format holds, gain applied per frame, and 24-bit packing. Pure functions on
// caller-owned buffers; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "orvik/platform/media/media_types.h"

namespace orvik::modules {

enum class SampleKind { kU8, kS16, kS24, kS32, kF32, kF64 };

// The kind of a parsed wave layout; nullopt for layouts the modules do not process.
std::optional<SampleKind> SampleKindOf(const media::WaveLayout& layout);
int BytesPerSample(SampleKind kind);

// out[f][c] = in[f][c] × gains[f], rounded and clipped to the sample range. `in` and `out` may be
// the same buffer.
void ScaleFrames(SampleKind kind, const uint8_t* in, uint8_t* out, size_t frames, int channels, const float* gains);

// Sample `index` of `data` as a value in -1..1 (tests and meters).
double SampleValue(SampleKind kind, const uint8_t* data, size_t index);

// 24-bit little-endian samples to the top three bytes of 32-bit ones, and back (the low byte is
// dropped).
void Unpack24To32(const uint8_t* in, int32_t* out, size_t count);
void Pack32To24(const int32_t* in, uint8_t* out, size_t count);

}  // namespace orvik::modules

namespace orvik::modules {

// An audio media type for interleaved PCM (or float) audio; the extensible form carries the
// default channel mask for the count.
media::MediaType PcmMediaType(bool is_float, WORD bits, DWORD rate, WORD channels, bool extensible, DWORD mask);
// The layout of an audio type with a wave format block (false when it is not PCM or float, or the
// block is malformed) and its channel mask (0 when the format names none).
bool ReadPcmType(const media::MediaType& mt, media::WaveLayout* layout, DWORD* mask);

}  // namespace orvik::modules
