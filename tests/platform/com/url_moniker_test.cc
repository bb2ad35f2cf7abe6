/*
 * Checks the monikers that CreateURLMoniker makes from local paths and URLs, and the bind contexts
 * they are bound with. The fixture writes two small files and maps a drive letter to their
 * directory; Bind then goes from a name to a moniker to an open stream, whose bytes are compared
 * with what was written. Errors come at two stages: malformed text is refused at creation, while
 * an unsupported scheme or a missing file is refused only at binding. The bind context test needs
 * no files and runs without the fixture.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "counting_bytes.h"
#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/com/moniker.h"
#include "orvik/platform/com/runtime.h"
#include "orvik/platform/win32/paths.h"
#include "orvik/test/counting_unknown.h"
#include "orvik/test/temp_dir.h"

namespace {

using orvik::ComPtr;
using orvik::test::CountingUnknown;
using orvik::test::TempDir;

// Fixture files in a temporary directory that the drive letter Q: maps to, so drive-form paths
// and file:///Q:/ URLs reach the same files as POSIX paths.
class UrlMonikerTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("a b.m3u", kPlaylist);
    dir_.Write("caf\xC3\xA9.m3u", kPlaylist);
    std::string drives = "Q=" + dir_.path() + ";Z=/";
    // setenv copies the text, so drives may go out of scope. The reload has to follow it for the
    // table to pick up the new mapping.
    setenv("ORVIK_DRIVES", drives.c_str(), 1);
    orvik::platform::ReloadDriveTable();
    ASSERT_EQ(CreateBindCtx(0, bind_.put()), S_OK);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so the mapping is removed and the table
    // reloaded before another test runs.
    unsetenv("ORVIK_DRIVES");
    orvik::platform::ReloadDriveTable();
  }

  // Creates a moniker for `name` and binds it; the status of BindToStorage.
  HRESULT Bind(const std::wstring& name, REFIID riid, ComPtr<IUnknown>* out) {
    ComPtr<IMoniker> moniker;
    HRESULT hr = CreateURLMoniker(nullptr, name.c_str(), moniker.put());
    // Creation has to succeed even for names that cannot be bound, so tests of malformed text call
    // CreateURLMoniker directly.
    EXPECT_EQ(hr, S_OK);
    if (FAILED(hr)) return hr;
    // Junk that a failing BindToStorage must replace with null.
    void* result = reinterpret_cast<void*>(0x1);
    hr = moniker->BindToStorage(bind_.get(), nullptr, riid, &result);
    if (FAILED(hr)) {
      EXPECT_EQ(result, nullptr);
    } else {
      // The result already carries a reference for the caller, so it is attached and not counted
      // again. On failure out keeps whatever it held.
      out->attach(static_cast<IUnknown*>(result));
    }
    return hr;
  }

  // A single Read is enough because the 16 bytes of kPlaylist fit well within the buffer. The
  // status is ignored since a short read gives S_FALSE.
  static std::string ReadFrom(ISequentialStream* stream) {
    char buffer[256] = {};
    ULONG got = 0;
    stream->Read(buffer, sizeof(buffer), &got);
    return std::string(buffer, got);
  }

  static constexpr const char* kPlaylist = "playlist bytes\r\n";
  TempDir dir_;
  ComPtr<IBindCtx> bind_;
};

TEST_F(UrlMonikerTest, BindsLocalPathsAndFileUrlsToTheFile) {
  const std::wstring dir = dir_.wpath();
  // Percent escapes are decoded in the URL forms, the drive letter and the scheme match in either
  // case, an empty host and localhost both mean this machine, and a fragment is dropped.
  const std::wstring names[] = {
      dir + L"/a b.m3u",
      L"Q:\\a b.m3u",
      L"q:\\a b.m3u",
      L"file://" + dir + L"/a%20b.m3u",
      L"file://localhost" + dir + L"/a%20b.m3u",
      L"file:" + dir + L"/a%20b.m3u",
      L"file:///Q:/a%20b.m3u",
      L"FILE:///Q:/a%20b.m3u#fragment",
      L"file://" + dir + L"/caf%C3%A9.m3u",
      dir + L"/caf\u00e9.m3u",
  };
  for (const std::wstring& name : names) {
    SCOPED_TRACE(testing::Message() << name);
    ComPtr<IUnknown> result;
    ASSERT_EQ(Bind(name, IID_IStream, &result), S_OK);
    // The cast back is valid because Bind asked for exactly this interface, and IStream derives
    // from IUnknown through a single chain.
    EXPECT_EQ(ReadFrom(static_cast<IStream*>(result.get())), kPlaylist);
  }
}

TEST_F(UrlMonikerTest, SequentialStreamIsOfferedAndOtherInterfacesAreNot) {
  const std::wstring name = dir_.wpath() + L"/a b.m3u";
  ComPtr<IUnknown> result;
  ASSERT_EQ(Bind(name, IID_ISequentialStream, &result), S_OK);
  EXPECT_EQ(ReadFrom(static_cast<ISequentialStream*>(result.get())), kPlaylist);
  // The file exists and has just been read, so only the requested interface can be the reason for
  // the refusal.
  EXPECT_EQ(Bind(name, IID_IMoniker, &result), E_NOINTERFACE);
  EXPECT_EQ(Bind(name, IID_IClassFactory, &result), E_NOINTERFACE);

  ComPtr<IMoniker> moniker;
  ASSERT_EQ(CreateURLMoniker(nullptr, name.c_str(), moniker.put()), S_OK);
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IStream, &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  // A moniker to the left is refused, so a URL moniker binds only on its own.
  EXPECT_EQ(moniker->BindToStorage(bind_.get(), moniker.get(), IID_IStream, &out), E_INVALIDARG);
  EXPECT_EQ(moniker->BindToStorage(bind_.get(), nullptr, IID_IStream, nullptr), E_POINTER);
}

TEST_F(UrlMonikerTest, OtherSchemesAndMissingFilesFailToBind) {
  const std::wstring dir = dir_.wpath();
  struct Case {
    std::wstring name;
    HRESULT expected;
  };
  // The scheme decides first: anything but a file gets INET_E_UNKNOWN_PROTOCOL. A file URL with a
  // foreign host is treated like a missing file.
  const Case cases[] = {
      {L"http://127.0.0.1:9/a.m3u", INET_E_UNKNOWN_PROTOCOL},
      {L"https://example.invalid/a.m3u", INET_E_UNKNOWN_PROTOCOL},
      {L"ftp://example.invalid/a.m3u", INET_E_UNKNOWN_PROTOCOL},
      {L"file://server/share/a.m3u", INET_E_RESOURCE_NOT_FOUND},
      {dir + L"/missing.m3u", INET_E_RESOURCE_NOT_FOUND},
      {L"Q:\\missing.m3u", INET_E_RESOURCE_NOT_FOUND},
      {L"file:///Q:/missing.m3u", INET_E_RESOURCE_NOT_FOUND},
      {L"R:\\a b.m3u", INET_E_RESOURCE_NOT_FOUND},  // a drive the table does not map
      {dir, INET_E_RESOURCE_NOT_FOUND},             // a directory is not a stream
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name);
    ComPtr<IUnknown> result;
    EXPECT_EQ(Bind(c.name, IID_IStream, &result), c.expected);
  }
}

TEST_F(UrlMonikerTest, CreationRefusesTextThatNamesNothing) {
  // In order: no text, an escape without hex digits, an escaped NUL that would cut the path short,
  // a byte that is not valid UTF-8, and a file URL without an absolute path.
  const wchar_t* cases[] = {L"", L"file:///tmp/%zz", L"file:///tmp/a%00b", L"file:///tmp/%FF", L"file:x"};
  for (const wchar_t* name : cases) {
    SCOPED_TRACE(testing::Message() << name);
    IMoniker* moniker = reinterpret_cast<IMoniker*>(0x1);
    EXPECT_EQ(CreateURLMoniker(nullptr, name, &moniker), MK_E_SYNTAX);
    EXPECT_EQ(moniker, nullptr);
  }
  IMoniker* moniker = nullptr;
  // Null text is a bad argument, unlike empty text, which is a syntax error.
  EXPECT_EQ(CreateURLMoniker(nullptr, nullptr, &moniker), E_INVALIDARG);
  EXPECT_EQ(CreateURLMoniker(nullptr, L"/tmp/x", nullptr), E_INVALIDARG);
}

TEST_F(UrlMonikerTest, NamesItselfByTheTextItWasGiven) {
  const wchar_t* url = L"file:///Q:/a%20b.m3u";
  ComPtr<IMoniker> moniker;
  ASSERT_EQ(CreateURLMoniker(nullptr, url, moniker.put()), S_OK);
  LPOLESTR name = nullptr;
  ASSERT_EQ(moniker->GetDisplayName(bind_.get(), nullptr, &name), S_OK);
  // The display name is the original text, with %20 still escaped and the scheme kept.
  EXPECT_EQ(std::wstring(name), url);
  CoTaskMemFree(name);

  DWORD kind = 0;
  ASSERT_EQ(moniker->IsSystemMoniker(&kind), S_OK);
  EXPECT_EQ(kind, static_cast<DWORD>(MKSYS_URLMONIKER));
  CLSID clsid;
  ASSERT_EQ(moniker->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_StdURLMoniker));

  ComPtr<IMoniker> same, other;
  ASSERT_EQ(CreateURLMoniker(nullptr, url, same.put()), S_OK);
  ASSERT_EQ(CreateURLMoniker(nullptr, L"file:///Q:/other.m3u", other.put()), S_OK);
  // same is a separate object, so equality must come from the name and not from the pointer.
  EXPECT_EQ(moniker->IsEqual(same.get()), S_OK);
  // S_FALSE is a success code, so callers must compare with S_OK and not use SUCCEEDED.
  EXPECT_EQ(moniker->IsEqual(other.get()), S_FALSE);
  // Different starting values make the comparison fail if Hash returns without writing.
  DWORD h1 = 0, h2 = 1;
  ASSERT_EQ(moniker->Hash(&h1), S_OK);
  ASSERT_EQ(same->Hash(&h2), S_OK);
  EXPECT_EQ(h1, h2);

  ComPtr<IPersistStream> persist;
  EXPECT_EQ(moniker.As(IID_IPersistStream, &persist), S_OK);
}

TEST(BindContext, KeepsBoundObjectsAndParametersUntilReleased) {
  EXPECT_EQ(CreateBindCtx(1, nullptr), E_INVALIDARG);
  IBindCtx* refused = reinterpret_cast<IBindCtx*>(0x1);
  EXPECT_EQ(CreateBindCtx(1, &refused), E_INVALIDARG);
  EXPECT_EQ(refused, nullptr);

  // Declared outside the block so that they outlive the context and can be counted after its last
  // release.
  CountingUnknown bound, param, replacement;
  {
    ComPtr<IBindCtx> bind;
    ASSERT_EQ(CreateBindCtx(0, bind.put()), S_OK);
    ASSERT_EQ(bind->RegisterObjectBound(&bound), S_OK);
    EXPECT_EQ(bound.Outstanding(), 1);
    EXPECT_EQ(bind->ReleaseBoundObjects(), S_OK);
    EXPECT_EQ(bound.Outstanding(), 0);
    // Registered again so that the context still holds a bound object when it goes away.
    ASSERT_EQ(bind->RegisterObjectBound(&bound), S_OK);
    EXPECT_EQ(bind->RevokeObjectBound(&param), MK_E_NOTBOUND);

    // Writable arrays, because the interface takes keys as non-const strings.
    wchar_t key[] = L"key";
    wchar_t absent[] = L"absent";
    ASSERT_EQ(bind->RegisterObjectParam(key, &param), S_OK);
    ComPtr<IUnknown> got;
    ASSERT_EQ(bind->GetObjectParam(key, got.put()), S_OK);
    EXPECT_EQ(got.get(), &param);
    // got holds a reference of its own, which must be gone before param can be expected at zero
    // below.
    got.reset();
    EXPECT_EQ(bind->GetObjectParam(absent, got.put()), E_FAIL);
    ASSERT_EQ(bind->RegisterObjectParam(key, &replacement), S_OK);  // the old value is released
    EXPECT_EQ(param.Outstanding(), 0);
    EXPECT_EQ(replacement.Outstanding(), 1);

    BIND_OPTS options = {sizeof(BIND_OPTS), 0, 0, 0};
    ASSERT_EQ(bind->GetBindOptions(&options), S_OK);
    EXPECT_EQ(options.grfMode, STGM_READWRITE);
    options.grfMode = STGM_READ;
    options.dwTickCountDeadline = 5000;
    ASSERT_EQ(bind->SetBindOptions(&options), S_OK);
    // The 9s must be overwritten, which shows that the stored options come back and not the
    // caller's own values.
    BIND_OPTS again = {sizeof(BIND_OPTS), 9, 9, 9};
    ASSERT_EQ(bind->GetBindOptions(&again), S_OK);
    EXPECT_EQ(again.grfMode, STGM_READ);
    EXPECT_EQ(again.dwTickCountDeadline, 5000u);
    // The first field is the caller's structure size; one byte too few is refused both when
    // setting and when getting.
    BIND_OPTS too_small = {sizeof(BIND_OPTS) - 1, 0, 0, 0};
    EXPECT_EQ(bind->SetBindOptions(&too_small), E_INVALIDARG);
    EXPECT_EQ(bind->GetBindOptions(&too_small), E_INVALIDARG);
  }
  // The context's final release lets go of everything it still held.
  EXPECT_EQ(bound.Outstanding(), 0);
  EXPECT_EQ(replacement.Outstanding(), 0);
}

}  // namespace
