#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>

#include "audio_errors.h"
#include "audio_outputs.h"

namespace orvik::audio {
namespace {

// Format tags and subformat GUIDs of the RIFF WAVE format (mmreg.h / ksmedia.h values).
constexpr uint16_t kWaveFormatPcm = 0x0001;
constexpr uint16_t kWaveFormatIeeeFloat = 0x0003;
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT: {0000000X-0000-0010-8000-00AA00389B71}, tag in front.
constexpr std::array<uint8_t, 14> kSubFormatTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Speaker positions for the usual channel counts (front left/right, centre, LFE, back, side), in
// the order of the dwChannelMask bits; other counts are left without positions.
constexpr std::array<uint32_t, 9> kChannelMasks = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};

// The size fields of a file whose length is not known (pipes, devices, a file never closed).
constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;

void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutTag(std::vector<uint8_t>& b, const char* tag) {
  b.insert(b.end(), tag, tag + 4);
}

HRESULT LastErrnoHr() {
  return detail::HrFromErrno(errno);
}

}  // namespace

HRESULT WavOutput::Open(const PcmFormat& format) {
  if (!format.IsValid()) return E_INVALIDARG;
  std::unique_lock lock(mu_);
  if (fd_ >= 0) return E_UNEXPECTED;
  if (path_.empty()) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);

  // Opened non-blocking so that a FIFO nobody reads fails at once (ENXIO) instead of hanging. Pipes
  // and devices stay non-blocking: a full pipe makes Write wait for room without the lock, so that
  // Flush, Close and PlayedFrames from other threads never wait for the pipe's reader.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return LastErrnoHr();
  struct stat st {};
  const bool seekable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (seekable) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
      const HRESULT hr = LastErrnoHr();
      ::close(fd);
      return hr;
    }
  }

  const bool extensible = format.channels > 2 || (!format.is_float && format.bits_per_sample > 16);
  const uint16_t tag = extensible ? kWaveFormatExtensible : format.is_float ? kWaveFormatIeeeFloat : kWaveFormatPcm;
  const uint16_t block_align = static_cast<uint16_t>(format.BytesPerFrame());

  std::vector<uint8_t> h;
  PutTag(h, "RIFF");
  const size_t riff_size_at = h.size();
  Put32(h, kUnknownSize);
  PutTag(h, "WAVE");
  PutTag(h, "fmt ");
  Put32(h, extensible ? 40 : format.is_float ? 18 : 16);
  Put16(h, tag);
  Put16(h, format.channels);
  Put32(h, format.sample_rate);
  Put32(h, format.BytesPerSecond());
  Put16(h, block_align);
  Put16(h, format.bits_per_sample);
  if (extensible) {
    Put16(h, 22);                      // cbSize
    Put16(h, format.bits_per_sample);  // valid bits
    Put32(h, format.channels < kChannelMasks.size() ? kChannelMasks[format.channels] : 0);
    Put16(h, format.is_float ? kWaveFormatIeeeFloat : kWaveFormatPcm);
    h.insert(h.end(), kSubFormatTail.begin(), kSubFormatTail.end());
  } else if (format.is_float) {
    Put16(h, 0);  // cbSize
  }
  size_t fact_at = 0;
  if (format.is_float) {
    // Formats other than plain PCM carry the length in frames in a fact chunk.
    PutTag(h, "fact");
    Put32(h, 4);
    fact_at = h.size();
    Put32(h, kUnknownSize);
  }
  PutTag(h, "data");
  const size_t data_size_at = h.size();
  Put32(h, kUnknownSize);

  fd_ = fd;
  seekable_ = seekable;
  format_ = format;
  data_bytes_ = 0;
  header_bytes_ = h.size();
  riff_size_offset_ = static_cast<uint32_t>(riff_size_at);
  data_size_offset_ = static_cast<uint32_t>(data_size_at);
  fact_offset_ = static_cast<uint32_t>(fact_at);
  frames_since_flush_ = 0;
  error_ = S_OK;
  frame_tail_.clear();
  HRESULT hr = WriteAllLocked(lock, h.data(), h.size());
  if (FAILED(hr)) {
    ::close(fd_);
    fd_ = -1;
    return hr;
  }
  return S_OK;
}

bool WavOutput::WaitForRoomLocked(std::unique_lock<std::mutex>& lock) {
  // Polls in short steps with the lock left, so Flush and Close get in; Close waits for this
  // writer to come back before it closes the descriptor.
  const int fd = fd_;
  ++waiting_writers_;
  lock.unlock();
  pollfd p{fd, POLLOUT, 0};
  ::poll(&p, 1, kRoomPollMs);
  lock.lock();
  --waiting_writers_;
  cv_.notify_all();
  return fd_ >= 0;
}

HRESULT WavOutput::WriteAllLocked(std::unique_lock<std::mutex>& lock, const uint8_t* data, size_t bytes) {
  while (bytes > 0) {
    const ssize_t n = ::write(fd_, data, bytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        if (!WaitForRoomLocked(lock)) return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
        continue;
      }
      return LastErrnoHr();
    }
    if (n == 0) return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    data += n;
    bytes -= static_cast<size_t>(n);
  }
  return S_OK;
}

HRESULT WavOutput::Write(const void* data, size_t frames, uint64_t generation) {
  std::unique_lock lock(mu_);
  if (fd_ < 0) return E_UNEXPECTED;
  if (FAILED(error_)) return error_;
  if (frames == 0) return S_OK;
  if (!data) return E_POINTER;
  if (generation != generation_) return S_FALSE;

  const uint64_t frame_bytes = format_.BytesPerFrame();
  // The RIFF size field must hold everything after it, including a pad byte.
  const uint64_t limit = std::numeric_limits<uint32_t>::max() - 1 - (header_bytes_ - 8);
  if (frames > (limit - data_bytes_) / frame_bytes) return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);

  // The end of a frame that a flush cut short goes out first, so a pipe's reader stays aligned.
  if (!frame_tail_.empty()) {
    std::vector<uint8_t> tail;
    tail.swap(frame_tail_);
    const HRESULT hr = WriteAllLocked(lock, tail.data(), tail.size());
    if (FAILED(hr)) {
      error_ = hr;
      return error_;
    }
    data_bytes_ += frame_bytes;
    if (fd_ < 0) return S_FALSE;
  }

  // Written one frame-aligned piece at a time, so a failure leaves a count of whole frames.
  const auto* bytes = static_cast<const uint8_t*>(data);
  const size_t total = frames * frame_bytes;
  size_t done = 0;
  HRESULT result = S_OK;
  while (done < total) {
    if (generation != generation_ || fd_ < 0) {
      // Cut short by a flush or a close: the rest is dropped, but a frame already begun is kept
      // for the next write (or Close) to finish.
      const size_t begun = done % frame_bytes;
      if (begun != 0) frame_tail_.assign(bytes + done, bytes + done + (frame_bytes - begun));
      result = S_FALSE;
      break;
    }
    const ssize_t n = ::write(fd_, bytes + done, total - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      WaitForRoomLocked(lock);
      continue;
    }
    if (n <= 0) {
      error_ = n < 0 ? LastErrnoHr() : HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
      result = error_;
      break;
    }
    done += static_cast<size_t>(n);
  }
  const uint64_t whole = done / frame_bytes;
  data_bytes_ += whole * frame_bytes;
  if (generation == generation_) frames_since_flush_ += static_cast<int64_t>(whole);
  if (FAILED(error_) && seekable_ && fd_ >= 0) {
    // Cut a partly written frame, so the data chunk stays whole frames.
    if (::ftruncate(fd_, static_cast<off_t>(header_bytes_ + data_bytes_)) == 0) {
      ::lseek(fd_, 0, SEEK_END);
    }
  }
  return result;
}

void WavOutput::Flush() {
  std::lock_guard lock(mu_);
  frames_since_flush_ = 0;
  ++generation_;
}

HRESULT WavOutput::Drain(uint64_t generation) {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return E_UNEXPECTED;
  return generation == generation_ ? S_OK : S_FALSE;
}

uint64_t WavOutput::Generation() {
  std::lock_guard lock(mu_);
  return generation_;
}

void WavOutput::FinishLocked() {
  if (!seekable_) return;
  uint64_t data = data_bytes_;
  if (data % 2 != 0) {
    // RIFF chunks are padded to an even length; the pad byte is not part of the data size.
    const uint8_t pad = 0;
    if (::pwrite(fd_, &pad, 1, static_cast<off_t>(header_bytes_ + data)) != 1) return;
  }
  const uint64_t riff = header_bytes_ - 8 + data + (data % 2);
  auto patch = [this](uint32_t offset, uint64_t value) {
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
    return ::pwrite(fd_, b, 4, offset) == 4;
  };
  if (!patch(data_size_offset_, data) || !patch(riff_size_offset_, riff)) return;
  if (fact_offset_ != 0) patch(fact_offset_, data / format_.BytesPerFrame());
}

void WavOutput::Close() {
  std::unique_lock lock(mu_);
  ++generation_;
  // A writer waiting for room in a pipe comes back within one poll step; the descriptor is closed
  // only once it has.
  cv_.wait(lock, [this] { return waiting_writers_ == 0; });
  if (fd_ < 0) return;
  if (!frame_tail_.empty()) {
    // Finish the frame a flush cut short, waiting a little for the pipe's reader, then give up.
    const uint8_t* p = frame_tail_.data();
    size_t left = frame_tail_.size();
    for (int tries = 0; left > 0 && tries < kCloseTailPolls;) {
      const ssize_t n = ::write(fd_, p, left);
      if (n > 0) {
        p += n;
        left -= static_cast<size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        pollfd pfd{fd_, POLLOUT, 0};
        ::poll(&pfd, 1, kRoomPollMs);
        ++tries;
      } else if (!(n < 0 && errno == EINTR)) {
        break;
      }
    }
    if (left == 0) data_bytes_ += format_.BytesPerFrame();
    frame_tail_.clear();
  }
  FinishLocked();
  ::close(fd_);
  fd_ = -1;
}

LONGLONG WavOutput::PlayedFrames() {
  std::lock_guard lock(mu_);
  return frames_since_flush_;
}

}  // namespace orvik::audio
