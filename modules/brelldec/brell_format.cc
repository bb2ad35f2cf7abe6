/*
 * Checks a format block field by field and, once every check has passed, hands back pointers into
 * it without copying, so the results are valid only as long as the block.
 */
#include "brell_format.h"

#include <cstring>

#include "orvik/platform/media/status.h"

namespace orvik::modules {

HRESULT ParseBrellFormat(const uint8_t* block, size_t size, const BrellCodecFormat** format,
                         const uint8_t** extradata) {
  if (!block || size < sizeof(BrellCodecFormat)) return VFW_E_TYPE_NOT_ACCEPTED;
  const auto* f = reinterpret_cast<const BrellCodecFormat*>(block);
  if (f->size != sizeof(BrellCodecFormat)) return VFW_E_TYPE_NOT_ACCEPTED;
  // The search is bounded by the array, so a name that fills it without a NUL is refused before
  // anyone reads it as a C string.
  if (std::memchr(f->codec_name, 0, sizeof(f->codec_name)) == nullptr) return VFW_E_TYPE_NOT_ACCEPTED;
  if (f->sample_rate <= 0 || f->sample_rate > kMaxBrellSampleRate) return VFW_E_TYPE_NOT_ACCEPTED;
  if (f->channels <= 0 || f->channels > kMaxDecodedChannels) return VFW_E_TYPE_NOT_ACCEPTED;
  if (f->block_align < 0 || f->bits_per_coded_sample < 0 || f->bit_rate < 0) return VFW_E_TYPE_NOT_ACCEPTED;
  if (f->extradata_size > kMaxBrellExtradata || f->extradata_size != size - sizeof(BrellCodecFormat)) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  *format = f;
  *extradata = block + sizeof(BrellCodecFormat);
  return S_OK;
}

}  // namespace orvik::modules
