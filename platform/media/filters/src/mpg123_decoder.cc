// libmpg123 in feed mode.
#include "orvik/platform/media/filters/mpg123_decoder.h"

#include <mpg123.h>

#include <mutex>

namespace orvik::media::filters {
namespace {

// Turns compressed MPEG audio, handed over in pieces of any size, into interleaved 16-bit PCM.
// Create makes and opens a handle, Decode feeds it and drains every finished frame, and Reset
// reopens the same handle for a new stretch of input. The library is initialised once per process,
// and a failed attempt is remembered, not retried.
bool InitLibrary() {
  static const bool ok = mpg123_init() == MPG123_OK;
  return ok;
}

}  // namespace

std::unique_ptr<Mpg123Decoder> Mpg123Decoder::Create(bool gapless, std::string* error, int channels) {
  if (!InitLibrary()) {
    *error = "libmpg123 did not initialise";
    return nullptr;
  }
  int err = MPG123_OK;
  mpg123_handle* h = mpg123_new(nullptr, &err);
  if (!h) {
    *error = mpg123_plain_strerror(err);
    return nullptr;
  }
  // From here the decoder owns the handle, so a failed Open frees it through the destructor.
  std::unique_ptr<Mpg123Decoder> d(new Mpg123Decoder(h, gapless, channels));
  if (!d->Open()) {
    *error = d->error_;
    return nullptr;
  }
  return d;
}

Mpg123Decoder::~Mpg123Decoder() {
  mpg123_close(handle_);
  mpg123_delete(handle_);
}

bool Mpg123Decoder::Open() {
  // Setting MPG123_FLAGS replaces the whole flag set, so the bits are combined first.
  long flags = MPG123_QUIET;  // NOLINT(runtime/int): the library's type
  if (gapless_) flags |= MPG123_GAPLESS;
  mpg123_param(handle_, MPG123_FLAGS, flags, 0.0);
  // Every rate and channel count the stream has, always as signed 16-bit samples.
  mpg123_format_none(handle_);
  const long* rates = nullptr;  // NOLINT(runtime/int)
  size_t count = 0;
  mpg123_rates(&rates, &count);
  for (size_t i = 0; i < count; ++i)
    mpg123_format(handle_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open_feed(handle_) != MPG123_OK) {
    error_ = mpg123_strerror(handle_);
    return false;
  }
  return true;
}

bool Mpg123Decoder::Reset() {
  mpg123_close(handle_);
  return Open();
}

bool Mpg123Decoder::Decode(std::span<const uint8_t> in, std::vector<int16_t>* out) {
  if (!in.empty() && mpg123_feed(handle_, in.data(), in.size()) != MPG123_OK) {
    error_ = mpg123_strerror(handle_);
    return false;
  }
  // One feed may complete several frames or none, so this loops until libmpg123 wants more input.
  // PCM appended before an error stays in `out`.
  for (;;) {
    off_t num = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    const int r = mpg123_decode_frame(handle_, &num, &audio, &bytes);
    if (r == MPG123_NEW_FORMAT) {
      long rate = 0;  // NOLINT(runtime/int)
      int channels = 0, encoding = 0;
      mpg123_getformat(handle_, &rate, &channels, &encoding);
      rate_ = static_cast<int>(rate);
      channels_ = channels;
      continue;
    }
    if (r == MPG123_NEED_MORE || r == MPG123_DONE) return true;
    if (r != MPG123_OK) {
      error_ = mpg123_strerror(handle_);
      return false;
    }
    if (bytes) {
      const auto* s = reinterpret_cast<const int16_t*>(audio);
      // `audio` points into libmpg123's own buffer, so it is copied before the next call. 4608
      // bytes give 2304 values, or 1152 per channel in stereo.
      out->insert(out->end(), s, s + bytes / sizeof(int16_t));
    }
  }
}

}  // namespace orvik::media::filters
