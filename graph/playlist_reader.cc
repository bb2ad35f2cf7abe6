// The playlist's first entry, read through a URL moniker bound to a stream. Kept apart from the
// routes because the moniker and media headers each declare their own IPersist.
#include "graph/playlist_reader.h"

#include <string>

#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/com/moniker.h"
#include "orvik/platform/com/stream.h"

namespace orvik::graph {

namespace {
constexpr size_t kBufferBytes = 2048;
constexpr ULONG kReadBytes = 260;  // 130 UTF-16 characters
}  // namespace

HRESULT ReadPlaylistEntry(LPCWSTR pszPath, BSTR* pEntry) {
  if (pEntry == nullptr) return E_POINTER;
  *pEntry = nullptr;
  ComPtr<IMoniker> moniker;
  if (FAILED(CreateURLMoniker(nullptr, pszPath, moniker.put())) || !moniker) return E_FAIL;
  ComPtr<IBindCtx> context;
  if (FAILED(CreateBindCtx(0, context.put())) || !context) return E_FAIL;
  ComPtr<IStream> stream;
  const HRESULT bound = moniker->BindToStorage(context.get(), nullptr, IID_IStream, stream.put_void());
  if (!stream) return FAILED(bound) ? bound : E_FAIL;

  // The buffer is zeroed and larger than the read, so the string always ends inside it.
  BYTE buffer[kBufferBytes] = {};
  ULONG read = 0;
  stream->Read(buffer, kReadBytes, &read);
  std::wstring entry;
  for (size_t i = 0; i + 1 < kReadBytes; i += 2) {
    const WCHAR c = static_cast<WCHAR>(buffer[i] | (buffer[i + 1] << 8));
    if (c == 0) break;
    entry.push_back(c);
  }
  *pEntry = SysAllocStringLen(entry.data(), static_cast<UINT>(entry.size()));
  return *pEntry ? S_OK : E_OUTOFMEMORY;
}

}  // namespace orvik::graph
