// AM_MEDIA_TYPE with its helpers, the wave format records, and the small value types every media
// interface shares (REFERENCE_TIME, PIN_DIRECTION, FILTER_STATE). Plain data; no threading.
#pragma once

#include <string>

#include "orvik/platform/com/unknown.h"
#include "orvik/platform/media/ids.h"

// 100-nanosecond units.
typedef LONGLONG REFERENCE_TIME;
typedef double REFTIME;
inline constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;

typedef enum _PinDirection { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 } PIN_DIRECTION;
typedef enum _FilterState { State_Stopped = 0, State_Paused = 1, State_Running = 2 } FILTER_STATE;

typedef struct _AMMediaType {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
} AM_MEDIA_TYPE;

#define WAVE_FORMAT_PCM 0x0001
#define WAVE_FORMAT_IEEE_FLOAT 0x0003
#define WAVE_FORMAT_MPEG 0x0050
#define WAVE_FORMAT_MPEGLAYER3 0x0055
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

#pragma pack(push, 1)
typedef struct tWAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
} WAVEFORMATEX;
#pragma pack(pop)

typedef struct {
  WAVEFORMATEX Format;
  union {
    WORD wValidBitsPerSample;
    WORD wSamplesPerBlock;
    WORD wReserved;
  } Samples;
  DWORD dwChannelMask;
  GUID SubFormat;
} WAVEFORMATEXTENSIBLE;

static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is packed");
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "WAVEFORMATEXTENSIBLE layout");

// The framework's helpers. Format blocks are task memory (CoTaskMemAlloc), as hosts expect.
// FreeMediaType releases the format block and pUnk, leaving the record empty.
ORVIK_API void FreeMediaType(AM_MEDIA_TYPE* pmt);
// Frees the record itself too (it must come from CoTaskMemAlloc, as enumerators hand them out).
ORVIK_API void DeleteMediaType(AM_MEDIA_TYPE* pmt);
// Deep copy into an empty record; E_OUTOFMEMORY leaves *dst empty.
ORVIK_API HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src);
// A new task-memory record holding a deep copy, or nullptr.
ORVIK_API AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src);

namespace orvik::media {

// Owning wrapper of an AM_MEDIA_TYPE: copies deep, frees on destruction. Not thread-safe.
class MediaType {
 public:
  MediaType();
  MediaType(const AM_MEDIA_TYPE& mt);  // NOLINT(google-explicit-constructor): deep copy
  MediaType(const MediaType& other);
  MediaType& operator=(const MediaType& other);
  MediaType& operator=(const AM_MEDIA_TYPE& mt);
  ~MediaType();

  const AM_MEDIA_TYPE& get() const { return mt_; }
  AM_MEDIA_TYPE* ptr() { return &mt_; }
  const AM_MEDIA_TYPE* ptr() const { return &mt_; }
  void Clear();
  // Replaces the format block with a copy of `size` bytes.
  bool SetFormat(const void* data, ULONG size);

  // True when major, sub and format type are all set (not GUID_NULL).
  bool IsFullySpecified() const;
  // True when every non-null GUID of `partial` equals ours (a partial type matches more).
  bool MatchesPartial(const AM_MEDIA_TYPE* partial) const;
  // The format block as WAVEFORMATEX when the format type says so and it is large enough.
  const WAVEFORMATEX* WaveFormat() const;

 private:
  AM_MEDIA_TYPE mt_;
};

// Media type for interleaved PCM or float audio in `wfx` (copied with its cbSize extra bytes).
MediaType AudioMediaType(const WAVEFORMATEX& wfx, ULONG wfx_size);

// The plain sample layout a wave format describes, with the real subtype of an extensible format.
struct WaveLayout {
  bool is_float = false;
  WORD channels = 0;
  DWORD sample_rate = 0;
  WORD bits = 0;
  WORD block_align = 0;
};
// Fills `out` for PCM (8/16/24/32 bits) and float (32/64 bits) formats, also in their extensible
// form, whose block alignment matches channels × bits / 8; false for anything else. `size` is the
// size of the block `wfx` points at, checked before every field beyond the base record.
bool ParsePcmWaveFormat(const WAVEFORMATEX* wfx, ULONG size, WaveLayout* out);

// "{XXXXXXXX-…}" text of a GUID, for messages.
std::string GuidToString(REFGUID guid);

}  // namespace orvik::media
