// ISequentialStream and IStream with STATSTG and their constants, in the published vtable order,
// and a read-only IStream over a file. A stream object is safe to call from several threads; each
// clone has its own seek pointer over the same open file.
#pragma once

#include "orvik/platform/com/iids.h"
#include "orvik/platform/com/unknown.h"

// Storage status codes beyond the ones every layer shares (types.h).
#ifndef STG_E_INVALIDHANDLE
#define STG_E_INVALIDHANDLE OrvikHr(0x80030006u)
#endif
#ifndef STG_E_INSUFFICIENTMEMORY
#define STG_E_INSUFFICIENTMEMORY OrvikHr(0x80030008u)
#endif
#ifndef STG_E_WRITEFAULT
#define STG_E_WRITEFAULT OrvikHr(0x8003001Du)
#endif
#ifndef STG_E_INVALIDPARAMETER
#define STG_E_INVALIDPARAMETER OrvikHr(0x80030057u)
#endif
#ifndef STG_E_INVALIDFLAG
#define STG_E_INVALIDFLAG OrvikHr(0x800300FFu)
#endif

// Open modes (grfMode).
#define STGM_DIRECT 0x00000000u
#define STGM_TRANSACTED 0x00010000u
#define STGM_SIMPLE 0x08000000u
#define STGM_READ 0x00000000u
#define STGM_WRITE 0x00000001u
#define STGM_READWRITE 0x00000002u
#define STGM_SHARE_DENY_NONE 0x00000040u
#define STGM_SHARE_DENY_READ 0x00000030u
#define STGM_SHARE_DENY_WRITE 0x00000020u
#define STGM_SHARE_EXCLUSIVE 0x00000010u
#define STGM_PRIORITY 0x00040000u
#define STGM_DELETEONRELEASE 0x04000000u
#define STGM_NOSCRATCH 0x00100000u
#define STGM_CREATE 0x00001000u
#define STGM_CONVERT 0x00020000u
#define STGM_FAILIFTHERE 0x00000000u
#define STGM_NOSNAPSHOT 0x00200000u
#define STGM_DIRECT_SWMR 0x00400000u

typedef enum tagSTREAM_SEEK : DWORD {
  STREAM_SEEK_SET = 0,
  STREAM_SEEK_CUR = 1,
  STREAM_SEEK_END = 2,
} STREAM_SEEK;

typedef enum tagSTGTY : DWORD {
  STGTY_STORAGE = 1,
  STGTY_STREAM = 2,
  STGTY_LOCKBYTES = 3,
  STGTY_PROPERTY = 4,
} STGTY;

typedef enum tagSTATFLAG : DWORD {
  STATFLAG_DEFAULT = 0,
  STATFLAG_NONAME = 1,
  STATFLAG_NOOPEN = 2,
} STATFLAG;

typedef enum tagLOCKTYPE : DWORD {
  LOCK_WRITE = 1,
  LOCK_EXCLUSIVE = 2,
  LOCK_ONLYONCE = 4,
} LOCKTYPE;

typedef enum tagSTGC : DWORD {
  STGC_DEFAULT = 0,
  STGC_OVERWRITE = 1,
  STGC_ONLYIFCURRENT = 2,
  STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE = 4,
  STGC_CONSOLIDATE = 8,
} STGC;

typedef struct tagSTATSTG {
  LPOLESTR pwcsName;  // CoTaskMem string, or NULL with STATFLAG_NONAME; the caller frees it.
  DWORD type;         // STGTY_*
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
} STATSTG;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

struct ISequentialStream : IUnknown {
  // S_OK when cb bytes were read, S_FALSE when the end came first (*pcbRead says how many).
  virtual HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
};

struct IStream : ISequentialStream {
  virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                           ULARGE_INTEGER* pcbWritten) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
  virtual HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) = 0;
};

#pragma GCC diagnostic pop

typedef IStream* LPSTREAM;

// Opens a file (drive form or POSIX form, see orvik/platform/win32/paths.h) as a read-only
// IStream positioned at the start; *ppstm gets one reference. Only read access is offered:
// grfMode may carry STGM_READ with share and direct flags, anything asking to write or create
// gives STG_E_INVALIDFLAG. A missing file gives HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) (or the
// mapped error of the failed open); a directory gives E_ACCESSDENIED.
// The stream: Read/Seek/Stat/Clone/CopyTo work; seeking past the end is allowed and reads there
// give 0 bytes; seeking before the start gives STG_E_INVALIDFUNCTION; Write and SetSize give
// STG_E_ACCESSDENIED; LockRegion/UnlockRegion give STG_E_INVALIDFUNCTION; Commit/Revert succeed
// with nothing to do. Stat names the stream by the path it was opened with and gives its size;
// the three times are left zero.
ORVIK_API HRESULT SHCreateStreamOnFileW(LPCWSTR pszFile, DWORD grfMode, IStream** ppstm);
