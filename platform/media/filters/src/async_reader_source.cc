// ByteSources over IAsyncReader and over a window of another source.
#include "orvik/platform/media/filters/async_reader_source.h"

#include <algorithm>
#include <limits>

namespace orvik::media::filters {

int64_t AsyncReaderSource::Size() {
  LONGLONG total = 0, available = 0;
  if (FAILED(reader_->Length(&total, &available))) return -1;
  return total;
}

int64_t AsyncReaderSource::ReadAt(int64_t offset, std::span<uint8_t> out) {
  const int64_t size = Size();
  if (size < 0 || offset < 0) return -1;
  if (offset >= size) return 0;
  const int64_t n =
      std::min<int64_t>({static_cast<int64_t>(out.size()), size - offset, std::numeric_limits<LONG>::max()});
  HRESULT hr = reader_->SyncRead(offset, static_cast<LONG>(n), out.data());
  if (FAILED(hr)) return -1;
  // S_FALSE: the file ended first (it shrank); what was read is not known, so report the end.
  return hr == S_OK ? n : 0;
}

int64_t SliceByteSource::ReadAt(int64_t offset, std::span<uint8_t> out) {
  if (offset < 0) return -1;
  if (offset >= size_) return 0;
  const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(out.size()), size_ - offset));
  return inner_->ReadAt(offset_ + offset, out.first(n));
}

}  // namespace orvik::media::filters
