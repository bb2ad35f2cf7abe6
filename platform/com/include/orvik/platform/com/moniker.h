// IPersist, IPersistStream, IMoniker and IBindCtx in the published vtable order, and URL monikers
// over local files.
//
// A URL moniker names a local file: a path in drive form (C:\music\a.m3u) or POSIX form
// (/music/a.m3u), or a file: URL (file:///tmp/a%20b.m3u, file://localhost/tmp/x, file:/tmp/x,
// file:///C:/music/a.m3u, percent escapes decoded as UTF-8). BindToStorage opens the file as a
// read-only IStream. No other scheme is ever fetched and no network is touched: a moniker for
// http:, https:, ftp: and so on can be created and named, but binding it gives
// INET_E_UNKNOWN_PROTOCOL; a file: URL naming another host gives INET_E_RESOURCE_NOT_FOUND.
// Monikers and bind contexts are safe to call from several threads.
#pragma once

#include "orvik/platform/com/iids.h"
#include "orvik/platform/com/persist.h"
#include "orvik/platform/com/stream.h"
#include "orvik/platform/com/unknown.h"

#ifndef MK_E_NOTBOUND
#define MK_E_NOTBOUND OrvikHr(0x800401E9u)
#endif

// Moniker system types (IMoniker::IsSystemMoniker).
typedef enum tagMKSYS : DWORD {
  MKSYS_NONE = 0,
  MKSYS_GENERICCOMPOSITE = 1,
  MKSYS_FILEMONIKER = 2,
  MKSYS_ANTIMONIKER = 3,
  MKSYS_ITEMMONIKER = 4,
  MKSYS_POINTERMONIKER = 5,
  MKSYS_URLMONIKER = 6,
  MKSYS_CLASSMONIKER = 7,
} MKSYS;

typedef struct tagBIND_OPTS {
  DWORD cbStruct;  // sizeof(BIND_OPTS) or larger
  DWORD grfFlags;
  DWORD grfMode;
  DWORD dwTickCountDeadline;
} BIND_OPTS, *LPBIND_OPTS;

struct IEnumMoniker;
struct IEnumString;
struct IRunningObjectTable;
struct IBindCtx;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

struct IPersistStream : IPersist {
  virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
  virtual HRESULT STDMETHODCALLTYPE Load(IStream* pStm) = 0;
  virtual HRESULT STDMETHODCALLTYPE Save(IStream* pStm, BOOL fClearDirty) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* pcbSize) = 0;
};

struct IMoniker : IPersistStream {
  virtual HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult,
                                                 void** ppvResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reduce(IBindCtx* pbc, DWORD dwReduceHowFar, IMoniker** ppmkToLeft,
                                           IMoniker** ppmkReduced) = 0;
  virtual HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker* pmkRight, BOOL fOnlyIfNotGeneric,
                                                IMoniker** ppmkComposite) = 0;
  virtual HRESULT STDMETHODCALLTYPE Enum(BOOL fForward, IEnumMoniker** ppenumMoniker) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* pmkOtherMoniker) = 0;
  virtual HRESULT STDMETHODCALLTYPE Hash(DWORD* pdwHash) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx* pbc, IMoniker* pmkToLeft, IMoniker* pmkNewlyRunning) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx* pbc, IMoniker* pmkToLeft, FILETIME* pFileTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE Inverse(IMoniker** ppmk) = 0;
  virtual HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker* pmkOther, IMoniker** ppmkPrefix) = 0;
  virtual HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker* pmkOther, IMoniker** ppmkRelPath) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) = 0;
  virtual HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR pszDisplayName,
                                                     ULONG* pchEaten, IMoniker** ppmkOut) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* pdwMksys) = 0;
};

struct IBindCtx : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RegisterObjectBound(IUnknown* punk) = 0;
  virtual HRESULT STDMETHODCALLTYPE RevokeObjectBound(IUnknown* punk) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReleaseBoundObjects() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBindOptions(BIND_OPTS* pbindopts) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBindOptions(BIND_OPTS* pbindopts) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRunningObjectTable(IRunningObjectTable** pprot) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterObjectParam(LPOLESTR pszKey, IUnknown* punk) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObjectParam(LPOLESTR pszKey, IUnknown** ppunk) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumObjectParam(IEnumString** ppenum) = 0;
  virtual HRESULT STDMETHODCALLTYPE RevokeObjectParam(LPOLESTR pszKey) = 0;
};

#pragma GCC diagnostic pop

typedef IMoniker* LPMONIKER;
typedef IBindCtx* LPBC;
typedef IBindCtx* LPBINDCTX;

// Creates a URL moniker for szURL; *ppmk gets one reference. pmkContext is accepted and not used:
// a name without a scheme is a path and goes to the file API as it stands. MK_E_SYNTAX for text
// that names nothing: an empty string, or a file: URL with a broken or NUL percent escape, invalid
// UTF-8 after decoding, or no absolute path. E_INVALIDARG for NULL arguments.
// BindToStorage(pbc, NULL, IID_IStream or IID_ISequentialStream, &pv) needs a bind context and
// opens the file read-only; a missing file or a directory gives INET_E_RESOURCE_NOT_FOUND, a file
// that may not be read E_ACCESSDENIED, any other IID E_NOINTERFACE. GetDisplayName gives back
// szURL as it was passed.
ORVIK_API HRESULT CreateURLMoniker(IMoniker* pmkContext, LPCWSTR szURL, IMoniker** ppmk);
// A fresh bind context; reserved must be 0 (E_INVALIDARG otherwise). *ppbc gets one reference.
ORVIK_API HRESULT CreateBindCtx(DWORD reserved, IBindCtx** ppbc);
