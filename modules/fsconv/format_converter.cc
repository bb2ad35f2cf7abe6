/*
 * Turns interleaved PCM or float blocks into integer PCM through one libswresample context.
 * Configure checks the formats, builds the mixing matrix and creates that context; Convert and
 * Drain then go through Run, which appends behind whatever the caller's vector already holds. Both
 * return E_UNEXPECTED until a Configure has succeeded. Between calls the state lives in the
 * resampler's history and in carry_, the start of a frame whose rest has not arrived, and Reset
 * drops both by configuring again. Samples of 24 bits travel through the resampler as 32-bit ones
 * and are unpacked and packed around it.
 */
#include "format_converter.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "orvik/platform/media/status.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace orvik::modules {
namespace {

// Speaker bits of the wave format's channel mask.
constexpr DWORD kFL = 0x1, kFR = 0x2, kFC = 0x4, kLFE = 0x8, kBL = 0x10, kBR = 0x20, kFLC = 0x40, kFRC = 0x80,
                kBC = 0x100, kSL = 0x200, kSR = 0x400;

// Where a speaker goes when folding to stereo: its share of left and right, before the levels.
struct Fold {
  double left;
  double right;
  int level;  // 0 none, 1 level1 (centre), 2 level2 (surround)
};

// The weights are 0 or 1, and `level` tells BuildMixMatrix which setting scales them. Both centre
// speakers feed the two sides alike, while zero weights leave a speaker out of the fold.
Fold FoldFor(DWORD speaker) {
  switch (speaker) {
    case kFL:
    case kFLC:
      return {1.0, 0.0, 0};
    case kFR:
    case kFRC:
      return {0.0, 1.0, 0};
    case kFC:
      return {1.0, 1.0, 1};
    case kBL:
    case kSL:
      return {1.0, 0.0, 2};
    case kBR:
    case kSR:
      return {0.0, 1.0, 2};
    case kBC:
      return {1.0, 1.0, 2};
    default:  // LFE and anything we cannot place
      return {0.0, 0.0, 0};
  }
}

// The speakers of a mask in channel order, padded with "unknown" (0) up to `channels`.
std::vector<DWORD> Speakers(DWORD mask, int channels) {
  std::vector<DWORD> out;
  // Channels take the mask's bits in ascending order: mask 0x33 with 4 channels gives 0x1, 0x2,
  // 0x10, 0x20. Bits left over once every channel has a speaker are ignored.
  for (int bit = 0; bit < 32 && static_cast<int>(out.size()) < channels; ++bit) {
    if (mask & (1u << bit)) out.push_back(1u << bit);
  }
  while (static_cast<int>(out.size()) < channels) out.push_back(0);
  return out;
}

AVSampleFormat InputFormatFor(SampleKind k) {
  switch (k) {
    case SampleKind::kU8:
      return AV_SAMPLE_FMT_U8;
    case SampleKind::kS16:
      return AV_SAMPLE_FMT_S16;
    // Run widens 24-bit input before the resampler sees it, so it is declared as 32-bit here.
    case SampleKind::kS24:
    case SampleKind::kS32:
      return AV_SAMPLE_FMT_S32;
    case SampleKind::kF32:
      return AV_SAMPLE_FMT_FLT;
    case SampleKind::kF64:
      return AV_SAMPLE_FMT_DBL;
  }
  return AV_SAMPLE_FMT_NONE;
}

AVSampleFormat OutputFormatFor(LONG bits) {
  switch (bits) {
    case 8:
      return AV_SAMPLE_FMT_U8;
    case 16:
      return AV_SAMPLE_FMT_S16;
    default:
      return AV_SAMPLE_FMT_S32;  // 24 bits are packed from 32
  }
}

HRESULT FromAv(int err) {
  return err == AVERROR(ENOMEM) ? E_OUTOFMEMORY : E_FAIL;
}

}  // namespace

HRESULT ValidateOutputFormat(LONG bits, LONG rate, LONG channels) {
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return E_INVALIDARG;
  if (rate < kMinOutputRate || rate > kMaxOutputRate) return E_INVALIDARG;
  if (channels < 1 || channels > kMaxChannels) return E_INVALIDARG;
  return S_OK;
}

HRESULT ValidateMix(LONG mode, double level1, double level2) {
  // With other modes refused, BuildMixMatrix can treat anything but 2 as plain mapping.
  if (mode != 0 && mode != 2) return E_INVALIDARG;
  // The negated form also refuses NaN.
  if (!(level1 >= 0.0 && level1 <= kMaxMixLevel) || !(level2 >= 0.0 && level2 <= kMaxMixLevel)) return E_INVALIDARG;
  return S_OK;
}

bool IsSupportedInput(const media::WaveLayout& layout) {
  // Configure dereferences SampleKindOf after this check, so a layout without a sample kind has to
  // be refused here.
  if (!SampleKindOf(layout)) return false;
  if (layout.channels < 1 || layout.channels > kMaxChannels) return false;
  return layout.sample_rate >= kMinInputRate && layout.sample_rate <= kMaxInputRate;
}

DWORD DefaultChannelMask(int channels) {
  switch (channels) {
    case 1:
      return kFC;
    case 2:
      return kFL | kFR;
    case 3:
      return kFL | kFR | kFC;
    case 4:
      return kFL | kFR | kBL | kBR;
    case 5:
      return kFL | kFR | kFC | kBL | kBR;
    case 6:
      return kFL | kFR | kFC | kLFE | kBL | kBR;
    case 7:
      return kFL | kFR | kFC | kLFE | kBC | kSL | kSR;
    case 8:
      return kFL | kFR | kFC | kLFE | kBL | kBR | kSL | kSR;
    // With no bits Speakers pads with unknown speakers, whose fold weights are zero; the channel
    // limits checked in Configure keep its calls out of this case.
    default:
      return 0;
  }
}

std::vector<double> BuildMixMatrix(int in_channels, DWORD in_mask, int out_channels, const MixSettings& mix) {
  std::vector<double> m(static_cast<size_t>(in_channels) * static_cast<size_t>(out_channels), 0.0);
  auto at = [&](int o, int i) -> double& { return m[static_cast<size_t>(o) * in_channels + i]; };
  // Mode 2 acts as plain mapping unless there are more than two inputs and at most two outputs.
  // Equal channel counts therefore never fold, which is why passthrough_ need not look at the mix.
  const bool fold = mix.mode == 2 && in_channels > 2 && out_channels <= 2;
  if (!fold) {
    if (in_channels == 2 && out_channels == 1) {
      // A stereo pair to mono is their average, not the left channel alone.
      at(0, 0) = at(0, 1) = 0.5;
    } else if (in_channels == 1) {
      for (int o = 0; o < out_channels; ++o) at(o, 0) = 1.0;
    } else {
      // Extra inputs are dropped and extra outputs stay silent: 6 to 2 keeps the first two
      // channels, 2 to 6 leaves four rows at zero.
      for (int c = 0; c < std::min(in_channels, out_channels); ++c) at(c, c) = 1.0;
    }
    return m;
  }
  // A mask with too few bits cannot name every channel, so the default for the count replaces it.
  // One with too many bits is kept, and Speakers uses its lowest ones.
  if (in_mask == 0 || __builtin_popcount(in_mask) < in_channels) in_mask = DefaultChannelMask(in_channels);
  std::vector<DWORD> speakers = Speakers(in_mask, in_channels);
  for (int i = 0; i < in_channels; ++i) {
    Fold f = FoldFor(speakers[i]);
    // With level1 at 0.707 a centre channel adds 0.707 to each stereo side. In mono it gets 0.5 *
    // (1 + 1) * 0.707 = 0.707, and front left gets 0.5 * (1 + 0) * 1 = 0.5.
    double level = f.level == 1 ? mix.level1 : f.level == 2 ? mix.level2 : 1.0;
    if (out_channels == 2) {
      at(0, i) = f.left * level;
      at(1, i) = f.right * level;
    } else {
      // Mono: the average of the folded left and right.
      at(0, i) = 0.5 * (f.left + f.right) * level;
    }
  }
  return m;
}

FormatConverter::~FormatConverter() {
  swr_free(&swr_);
}

HRESULT FormatConverter::Configure(const media::WaveLayout& in, DWORD in_mask, const OutputFormat& out,
                                   const MixSettings& mix) {
  // The old context goes first, so a failure below leaves configured() false instead of a
  // converter running on outdated settings.
  swr_free(&swr_);
  if (!IsSupportedInput(in)) return VFW_E_TYPE_NOT_ACCEPTED;
  HRESULT hr = ValidateOutputFormat(out.bits, out.rate, out.channels);
  if (FAILED(hr)) return hr;
  hr = ValidateMix(mix.mode, mix.level1, mix.level2);
  if (FAILED(hr)) return hr;
  in_ = in;
  in_mask_ = in_mask;
  mix_ = mix;
  in_kind_ = *SampleKindOf(in);
  in_block_ = static_cast<LONG>(in.channels) * BytesPerSample(in_kind_);
  out_ = out;

  AVChannelLayout in_layout, out_layout;
  // These layouts serve for their channel counts; which speaker goes where is decided by the
  // matrix set below.
  av_channel_layout_default(&in_layout, in.channels);
  av_channel_layout_default(&out_layout, out.channels);
  SwrContext* swr = nullptr;
  int err = swr_alloc_set_opts2(&swr, &out_layout, OutputFormatFor(out.bits), out.rate, &in_layout,
                                InputFormatFor(in_kind_), static_cast<int>(in.sample_rate), 0, nullptr);
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);
  // A null context without an error code fails too, since FromAv(0) gives E_FAIL.
  if (err < 0 || swr == nullptr) return FromAv(err);
  // Quality: a long windowed-sinc filter with fine phase steps, interpolated between phases.
  av_opt_set_int(swr, "filter_size", 32, 0);
  av_opt_set_int(swr, "phase_shift", 10, 0);
  av_opt_set_int(swr, "linear_interp", 1, 0);
  // Dither only where the word gets shorter: noise added to samples that lose nothing would only
  // change them.
  if (out.bits <= 16 && out.bits < in.bits) av_opt_set(swr, "dither_method", "triangular_hp", 0);
  std::vector<double> matrix = BuildMixMatrix(in.channels, in_mask, out.channels, mix);
  // The matrix has to be in place before swr_init, which prepares the mixing from it. The stride
  // is the input channel count, matching the rows of BuildMixMatrix.
  err = swr_set_matrix(swr, matrix.data(), in.channels);
  if (err >= 0) err = swr_init(swr);
  if (err < 0) {
    swr_free(&swr);
    return FromAv(err);
  }
  swr_ = swr;
  carry_.clear();
  // The context is kept even when samples are only copied, because configured(), Convert and Drain
  // test swr_.
  passthrough_ = !in.is_float && in.bits == out.bits && static_cast<LONG>(in.sample_rate) == out.rate &&
                 in.channels == out.channels;
  return S_OK;
}

void FormatConverter::Reset() {
  if (!swr_) return;
  // A seek needs the resampler's history dropped; a fresh context with the same settings does it.
  Configure(in_, in_mask_, out_, mix_);
}

HRESULT FormatConverter::Convert(const uint8_t* in, size_t bytes, std::vector<uint8_t>* out) {
  if (!swr_) return E_UNEXPECTED;
  const size_t block = static_cast<size_t>(in_block_);
  // A frame split across two buffers is completed from the bytes kept last time.
  if (!carry_.empty()) {
    // For 16-bit stereo a block is 4 bytes; with 3 carried over, one byte is taken here and the
    // rest of the buffer starts on a frame boundary.
    size_t take = std::min(block - carry_.size(), bytes);
    carry_.insert(carry_.end(), in, in + take);
    in += take;
    bytes -= take;
    // Even this buffer did not finish the frame, so its bytes wait in carry_ for the next call.
    if (carry_.size() < block) return S_OK;
    HRESULT hr = Run(carry_.data(), 1, out);
    carry_.clear();
    if (FAILED(hr)) return hr;
  }
  size_t frames = bytes / block;
  // Large buffers go through in pieces so frame counts stay within int.
  constexpr size_t kChunk = 1 << 20;
  for (size_t done = 0; done < frames;) {
    size_t n = std::min(kChunk, frames - done);
    HRESULT hr = Run(in + done * block, static_cast<int>(n), out);
    if (FAILED(hr)) return hr;
    done += n;
  }
  // Less than one block remains, so carry_ stays shorter than a frame, as the subtraction at the
  // top of Convert requires.
  carry_.assign(in + frames * block, in + bytes);
  return S_OK;
}

HRESULT FormatConverter::Drain(std::vector<uint8_t>* out) {
  if (!swr_) return E_UNEXPECTED;
  // A null input makes swr_convert flush its delayed samples. The bytes of an unfinished frame in
  // carry_ are not output.
  return Run(nullptr, 0, out);
}

HRESULT FormatConverter::Run(const uint8_t* in, int frames, std::vector<uint8_t>* out) {
  if (passthrough_) {
    if (in) out->insert(out->end(), in, in + static_cast<size_t>(frames) * static_cast<size_t>(in_block_));
    return S_OK;
  }
  const uint8_t* src = in;
  if (in && in_kind_ == SampleKind::kS24) {
    size_t count = static_cast<size_t>(frames) * in_.channels;
    unpacked_.resize(count);
    Unpack24To32(in, unpacked_.data(), count);
    src = reinterpret_cast<const uint8_t*>(unpacked_.data());
  }
  // This is an upper bound covering held-back samples and the new frames. The real count comes
  // from swr_convert, and the output is cut to it afterwards.
  int capacity = swr_get_out_samples(swr_, frames);
  if (capacity < 0) return E_FAIL;
  if (capacity == 0) return S_OK;
  // A 24-bit stereo frame takes 8 bytes in staging_ and 6 once packed into `out`.
  const int out_bps = out_.bits == 24 ? 4 : out_.bits / 8;
  const size_t out_frame_bytes = static_cast<size_t>(out_bps) * static_cast<size_t>(out_.channels);
  const bool pack24 = out_.bits == 24;
  uint8_t* dst;
  size_t base = out->size();
  if (pack24) {
    staging_.resize(static_cast<size_t>(capacity) * out_frame_bytes);
    dst = staging_.data();
  } else {
    out->resize(base + static_cast<size_t>(capacity) * out_frame_bytes);
    // The pointer is taken after the resize, which may move the vector's storage.
    dst = out->data() + base;
  }
  const uint8_t* in_planes[1] = {src};
  uint8_t* out_planes[1] = {dst};
  int got = swr_convert(swr_, out_planes, capacity, src ? in_planes : nullptr, src ? frames : 0);
  if (got < 0) {
    // Removes the room made above, so the failed call leaves `out` at its former length.
    if (!pack24) out->resize(base);
    return FromAv(got);
  }
  if (pack24) {
    size_t count = static_cast<size_t>(got) * static_cast<size_t>(out_.channels);
    out->resize(base + count * 3);
    Pack32To24(reinterpret_cast<const int32_t*>(staging_.data()), out->data() + base, count);
  } else {
    out->resize(base + static_cast<size_t>(got) * out_frame_bytes);
  }
  return S_OK;
}

}  // namespace orvik::modules
