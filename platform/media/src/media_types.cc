// AM_MEDIA_TYPE helpers and the wave-format parsing shared by the parser and the renderers.
#include "orvik/platform/media/media_types.h"

#include <cstdio>
#include <cstring>

#include "orvik/platform/com/runtime.h"

// Manages the memory an AM_MEDIA_TYPE owns, a CoTaskMem format block and a counted pUnk, and
// builds and checks wave formats on top of it. The free functions copy and release these by hand,
// while MediaType wraps them so that each object owns its own block. Freeing clears the owned
// pointers but leaves the GUIDs, so a second free does nothing. AudioMediaType relies on
// ParsePcmWaveFormat to pick the subtype.
ORVIK_API void FreeMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return;
  if (pmt->pbFormat) CoTaskMemFree(pmt->pbFormat);
  if (pmt->pUnk) pmt->pUnk->Release();
  pmt->pbFormat = nullptr;
  pmt->cbFormat = 0;
  pmt->pUnk = nullptr;
}

ORVIK_API void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return;
  FreeMediaType(pmt);
  CoTaskMemFree(pmt);
}

// Overwrites dst without freeing it, so dst must own nothing on entry; it may be uninitialised.
ORVIK_API HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
  if (!dst || !src) return E_POINTER;
  *dst = *src;
  // The struct assignment copied src's pointer; dst must not keep it, or both would free one
  // block.
  dst->pbFormat = nullptr;
  dst->cbFormat = 0;
  if (src->cbFormat && src->pbFormat) {
    dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src->cbFormat));
    if (!dst->pbFormat) {
      // Also drops the copied pUnk, which has no reference of its own yet, so freeing dst later is
      // harmless.
      std::memset(dst, 0, sizeof(*dst));
      return E_OUTOFMEMORY;
    }
    std::memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
    dst->cbFormat = src->cbFormat;
  }
  if (dst->pUnk) dst->pUnk->AddRef();
  return S_OK;
}

ORVIK_API AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src) {
  if (!src) return nullptr;
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!mt) return nullptr;
  if (FAILED(CopyMediaType(mt, src))) {
    // A failed copy owns nothing, so only the struct itself is freed.
    CoTaskMemFree(mt);
    return nullptr;
  }
  return mt;
}

namespace orvik::media {

MediaType::MediaType() {
  std::memset(&mt_, 0, sizeof(mt_));
}
MediaType::MediaType(const AM_MEDIA_TYPE& mt) : MediaType() {
  CopyMediaType(&mt_, &mt);
}
MediaType::MediaType(const MediaType& other) : MediaType() {
  CopyMediaType(&mt_, &other.mt_);
}
MediaType& MediaType::operator=(const MediaType& other) {
  return *this = other.mt_;
}
MediaType& MediaType::operator=(const AM_MEDIA_TYPE& mt) {
  if (&mt == &mt_) return *this;
  // Copied before the old contents are freed, because mt may share this object's format block or
  // pUnk. If the copy fails, this object becomes empty.
  AM_MEDIA_TYPE copy;
  if (FAILED(CopyMediaType(&copy, &mt))) std::memset(&copy, 0, sizeof(copy));
  FreeMediaType(&mt_);
  mt_ = copy;
  return *this;
}
MediaType::~MediaType() {
  FreeMediaType(&mt_);
}

void MediaType::Clear() {
  FreeMediaType(&mt_);
  std::memset(&mt_, 0, sizeof(mt_));
}

// The old block is freed first, so data must not point into it. Size 0 just clears the format and
// succeeds; a failed allocation also leaves it empty.
bool MediaType::SetFormat(const void* data, ULONG size) {
  if (mt_.pbFormat) CoTaskMemFree(mt_.pbFormat);
  mt_.pbFormat = nullptr;
  mt_.cbFormat = 0;
  if (size == 0) return true;
  mt_.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(size));
  if (!mt_.pbFormat) return false;
  std::memcpy(mt_.pbFormat, data, size);
  mt_.cbFormat = size;
  return true;
}

bool MediaType::IsFullySpecified() const {
  return mt_.majortype != GUID_NULL && mt_.subtype != GUID_NULL && mt_.formattype != GUID_NULL;
}

// A null partial or a GUID_NULL field matches anything. Format bytes count only when partial names
// a format type and has a nonzero cbFormat; sizes are compared first, so 18 bytes never match 16.
bool MediaType::MatchesPartial(const AM_MEDIA_TYPE* partial) const {
  if (!partial) return true;
  if (partial->majortype != GUID_NULL && partial->majortype != mt_.majortype) return false;
  if (partial->subtype != GUID_NULL && partial->subtype != mt_.subtype) return false;
  if (partial->formattype != GUID_NULL) {
    if (partial->formattype != mt_.formattype) return false;
    if (partial->cbFormat && (partial->cbFormat != mt_.cbFormat || !partial->pbFormat ||
                              std::memcmp(partial->pbFormat, mt_.pbFormat, mt_.cbFormat) != 0)) {
      return false;
    }
  }
  return true;
}

const WAVEFORMATEX* MediaType::WaveFormat() const {
  // 16 bytes reach through wBitsPerSample but not cbSize, so callers must check the size before
  // reading cbSize.
  if (mt_.formattype != FORMAT_WaveFormatEx || !mt_.pbFormat || mt_.cbFormat < 16) return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(mt_.pbFormat);
}

MediaType AudioMediaType(const WAVEFORMATEX& wfx, ULONG wfx_size) {
  MediaType mt;
  AM_MEDIA_TYPE* p = mt.ptr();
  p->majortype = MEDIATYPE_Audio;
  WaveLayout layout;
  p->subtype = MEDIASUBTYPE_PCM;
  // The subtype stays PCM unless the format parses as float, including when parsing fails.
  if (ParsePcmWaveFormat(&wfx, wfx_size, &layout) && layout.is_float) p->subtype = MEDIASUBTYPE_IEEE_FLOAT;
  p->bFixedSizeSamples = TRUE;
  p->lSampleSize = wfx.nBlockAlign;
  p->formattype = FORMAT_WaveFormatEx;
  mt.SetFormat(&wfx, wfx_size);
  return mt;
}

// Writes *out only on success. A 16-byte format is enough for plain PCM or float, since cbSize is
// read only for the extensible tag.
bool ParsePcmWaveFormat(const WAVEFORMATEX* wfx, ULONG size, WaveLayout* out) {
  if (!wfx || size < 16) return false;
  WaveLayout l;
  l.channels = wfx->nChannels;
  l.sample_rate = wfx->nSamplesPerSec;
  l.bits = wfx->wBitsPerSample;
  l.block_align = wfx->nBlockAlign;
  WORD tag = wfx->wFormatTag;
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    // The extensible struct is 40 bytes: 18 of WAVEFORMATEX plus the 22 that cbSize must cover.
    if (size < sizeof(WAVEFORMATEXTENSIBLE) || wfx->cbSize < 22) return false;
    const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wfx);
    if (ext->SubFormat == KSDATAFORMAT_SUBTYPE_PCM) {
      tag = WAVE_FORMAT_PCM;
    } else if (ext->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
      tag = WAVE_FORMAT_IEEE_FLOAT;
    } else {
      return false;
    }
    // Samples narrower than their container (20 valid bits in 24) play as the container.
    if (ext->Samples.wValidBitsPerSample > l.bits) return false;
  }
  if (tag == WAVE_FORMAT_PCM) {
    if (l.bits != 8 && l.bits != 16 && l.bits != 24 && l.bits != 32) return false;
  } else if (tag == WAVE_FORMAT_IEEE_FLOAT) {
    if (l.bits != 32 && l.bits != 64) return false;
    l.is_float = true;
  } else {
    return false;
  }
  if (l.channels == 0 || l.channels > 32) return false;
  if (l.sample_rate < 1000 || l.sample_rate > 768000) return false;
  // Samples must be tightly packed: stereo 24-bit needs 2 * (24 / 8) = 6 bytes per frame, so a
  // block align of 8 is refused.
  if (l.block_align != l.channels * (l.bits / 8)) return false;
  *out = l;
  return true;
}

std::string GuidToString(REFGUID g) {
  // The text is 38 characters, 32 hex digits, 4 dashes and 2 braces, plus the terminator.
  char text[40];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

}  // namespace orvik::media
