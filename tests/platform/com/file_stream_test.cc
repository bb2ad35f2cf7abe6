/*
 * Exercises the read-only IStream that SHCreateStreamOnFileW opens on a real file. The fixture
 * writes 1000 known bytes to a temporary directory and opens a stream on them before each of its
 * tests, so the byte expected at an offset is the one contents_ has there. ReadAll starts at the
 * current position, so callers seek first when they need the whole file. CopyTo is checked against
 * a sink that collects what it is given, and the last test covers paths and modes that must not
 * open at all.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "counting_bytes.h"
#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/com/runtime.h"
#include "orvik/platform/com/stream.h"
#include "orvik/test/temp_dir.h"

namespace {

using orvik::ComPtr;
using orvik::test::TempDir;
using orvik::testing::CountingBytes;

constexpr size_t kFileSize = 1000;

// Widens byte by byte without decoding, so it is right only for ASCII paths.
std::wstring Wide(const std::string& ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

LARGE_INTEGER Offset(LONGLONG value) {
  LARGE_INTEGER li;
  li.QuadPart = value;
  return li;
}

// A move of zero from the current position reports the position without changing it.
ULONGLONG Position(IStream* stream) {
  ULARGE_INTEGER at;
  EXPECT_EQ(stream->Seek(Offset(0), STREAM_SEEK_CUR, &at), S_OK);
  return at.QuadPart;
}

class FileStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    // The byte at offset i is i * 7 + 3 cut to eight bits. The pattern repeats after 256 bytes, so
    // a read that is off by fewer than 256 bytes shows up as a wrong value.
    contents_ = CountingBytes(kFileSize);
    path_ = Wide(dir_.Write("data.bin", contents_));
    // A fatal failure here keeps the test body from running, so the tests use stream_ without a
    // null check.
    ASSERT_EQ(SHCreateStreamOnFileW(path_.c_str(), STGM_READ | STGM_SHARE_DENY_NONE, stream_.put()), S_OK);
  }

  // Reads from the current position until a read comes back short. chunk must not be 0: got could
  // then never be smaller than it, and the loop would not end.
  std::string ReadAll(IStream* stream, ULONG chunk) {
    std::string out;
    std::vector<char> buffer(chunk);
    for (;;) {
      ULONG got = 12345;
      HRESULT hr = stream->Read(buffer.data(), chunk, &got);
      EXPECT_TRUE(hr == S_OK || hr == S_FALSE);
      EXPECT_EQ(hr == S_OK, got == chunk);  // S_FALSE exactly when the end cut the read short
      out.append(buffer.data(), got);
      if (got < chunk) return out;
    }
  }

  // Members are destroyed in reverse order, so stream_ drops its reference before dir_ is
  // destroyed.
  TempDir dir_;
  std::string contents_;
  std::wstring path_;
  ComPtr<IStream> stream_;
};

TEST_F(FileStreamTest, ReadsTheWholeFileInOddChunks) {
  // The sizes end the file in different ways. With 7, 142 full reads are followed by one of 6
  // bytes; with 999 the last read gets 1 byte; with 1 and 1000 the file ends on a full read and
  // one more returns nothing; with 4096 the first read is already short.
  for (ULONG chunk : {1u, 7u, 999u, 1000u, 4096u}) {
    SCOPED_TRACE(chunk);
    // The previous pass left the stream at the end, so it has to be rewound.
    ASSERT_EQ(stream_->Seek(Offset(0), STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(ReadAll(stream_.get(), chunk), contents_);
  }
  char byte;
  ULONG got = 1;
  EXPECT_EQ(stream_->Read(&byte, 1, &got), S_FALSE);  // at the end: nothing, not an error
  EXPECT_EQ(got, 0u);
  // Asking for nothing is fully satisfied even at the end, hence S_OK and not S_FALSE. The count
  // pointer may be null.
  EXPECT_EQ(stream_->Read(&byte, 0, nullptr), S_OK);
  EXPECT_EQ(stream_->Read(nullptr, 1, &got), STG_E_INVALIDPOINTER);
}

TEST_F(FileStreamTest, SeekMovesFromEachOriginAndAllowsPastTheEnd) {
  struct Case {
    LONGLONG start;
    LONGLONG move;
    DWORD origin;
    ULONGLONG expected;
  };
  // Starting from 500, a move of -1 from the end gives 999, the last byte, and 24 from the end
  // gives 1024. The 1 << 40 case needs an offset wider than 32 bits.
  const Case cases[] = {
      {500, 10, STREAM_SEEK_SET, 10},
      {500, 10, STREAM_SEEK_CUR, 510},
      {500, -500, STREAM_SEEK_CUR, 0},
      {500, -1, STREAM_SEEK_END, kFileSize - 1},
      {500, 0, STREAM_SEEK_END, kFileSize},
      {500, 24, STREAM_SEEK_END, kFileSize + 24},
      {500, 1LL << 40, STREAM_SEEK_SET, 1ULL << 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " " << c.move << " " << c.origin);
    ASSERT_EQ(stream_->Seek(Offset(c.start), STREAM_SEEK_SET, nullptr), S_OK);
    ULARGE_INTEGER now;
    ASSERT_EQ(stream_->Seek(Offset(c.move), c.origin, &now), S_OK);
    EXPECT_EQ(now.QuadPart, c.expected);
    char byte = 0;
    ULONG got = 9;
    // Reading one byte proves that the reported position is the one really used: inside the file
    // it must be the byte at that offset, at or past the end there is none.
    HRESULT hr = stream_->Read(&byte, 1, &got);
    if (c.expected < kFileSize) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(byte, contents_[c.expected]);
    } else {
      EXPECT_EQ(hr, S_FALSE);
      EXPECT_EQ(got, 0u);
    }
  }
  STATSTG stat;
  ASSERT_EQ(stream_->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, kFileSize);  // seeking past the end does not grow the file
}

TEST_F(FileStreamTest, SeekBeforeStartOrOverflowFailsAndKeepsPosition) {
  ASSERT_EQ(stream_->Seek(Offset(100), STREAM_SEEK_SET, nullptr), S_OK);
  struct Case {
    LONGLONG move;
    DWORD origin;
  };
  // The position is 100 and the size 1000, so -101 from here and -1001 from the end both land on
  // -1, while INT64_MAX from here exceeds a signed 64-bit offset.
  const Case cases[] = {
      {-1, STREAM_SEEK_SET},
      {-101, STREAM_SEEK_CUR},
      {-1001, STREAM_SEEK_END},
      {INT64_MAX, STREAM_SEEK_CUR},
      {0, 3},  // no such origin
  };
  for (const Case& c : cases) {
    ULARGE_INTEGER now;
    // A marker value: a failed Seek must leave the caller's result alone as well as the position.
    now.QuadPart = 77;
    EXPECT_EQ(stream_->Seek(Offset(c.move), c.origin, &now), STG_E_INVALIDFUNCTION) << c.move;
    EXPECT_EQ(now.QuadPart, 77u);
    EXPECT_EQ(Position(stream_.get()), 100u);
  }
}

TEST_F(FileStreamTest, StatGivesSizeTypeAndNameOnRequest) {
  STATSTG stat;
  ASSERT_EQ(stream_->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
  EXPECT_EQ(stat.cbSize.QuadPart, kFileSize);
  ASSERT_NE(stat.pwcsName, nullptr);
  EXPECT_EQ(std::wstring(stat.pwcsName), path_);
  // The name is task memory that Stat hands to the caller, who must free it.
  CoTaskMemFree(stat.pwcsName);

  ASSERT_EQ(stream_->Stat(&stat, STATFLAG_NONAME), S_OK);
  // stat still held the freed pointer from the first call, so null here shows that Stat cleared
  // the field itself.
  EXPECT_EQ(stat.pwcsName, nullptr);
  EXPECT_EQ(stream_->Stat(&stat, 0x80), STG_E_INVALIDFLAG);
  EXPECT_EQ(stream_->Stat(nullptr, STATFLAG_NONAME), STG_E_INVALIDPOINTER);
}

TEST_F(FileStreamTest, IsReadOnly) {
  ULONG written = 5;
  EXPECT_EQ(stream_->Write("x", 1, &written), STG_E_ACCESSDENIED);
  // A refused Write still sets the count, so the caller does not go on with its old value of 5.
  EXPECT_EQ(written, 0u);
  ULARGE_INTEGER size;
  size.QuadPart = 1;
  EXPECT_EQ(stream_->SetSize(size), STG_E_ACCESSDENIED);
  EXPECT_EQ(stream_->LockRegion(size, size, LOCK_WRITE), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream_->Commit(STGC_DEFAULT), S_OK);
}

TEST_F(FileStreamTest, AnswersBothStreamInterfacesWithOneIdentity) {
  ComPtr<ISequentialStream> sequential;
  ASSERT_EQ(stream_.As(IID_ISequentialStream, &sequential), S_OK);
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(stream_.As(IID_IUnknown, &unknown), S_OK);
  // COM requires one IUnknown pointer per object however it is reached. This stream goes further
  // and uses the same address for both stream interfaces.
  EXPECT_EQ(static_cast<IUnknown*>(sequential.get()), static_cast<IUnknown*>(stream_.get()));
  EXPECT_EQ(unknown.get(), static_cast<IUnknown*>(stream_.get()));
  char first = 0;
  ASSERT_EQ(sequential->Read(&first, 1, nullptr), S_OK);
  EXPECT_EQ(first, contents_[0]);
  ComPtr<IUnknown> none;
  EXPECT_EQ(stream_.As(IID_IClassFactory, &none), E_NOINTERFACE);
}

TEST_F(FileStreamTest, CloneStartsHereAndMovesIndependently) {
  ASSERT_EQ(stream_->Seek(Offset(300), STREAM_SEEK_SET, nullptr), S_OK);
  ComPtr<IStream> clone;
  ASSERT_EQ(stream_->Clone(clone.put()), S_OK);
  // The clone takes over the position at the time of the call; after that neither stream's seeks
  // affect the other.
  EXPECT_EQ(Position(clone.get()), 300u);
  ASSERT_EQ(clone->Seek(Offset(10), STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(Position(stream_.get()), 300u);
  stream_.reset();  // the clone keeps the file open
  char bytes[2];
  ASSERT_EQ(clone->Read(bytes, 2, nullptr), S_OK);
  EXPECT_EQ(bytes[0], contents_[10]);
  EXPECT_EQ(bytes[1], contents_[11]);
  EXPECT_EQ(clone->Clone(nullptr), STG_E_INVALIDPOINTER);
}

TEST_F(FileStreamTest, ClonesReadConcurrentlyWithoutMixingPositions) {
  std::vector<ComPtr<IStream>> clones(4);
  for (auto& clone : clones) ASSERT_EQ(stream_->Clone(clone.put()), S_OK);
  // Sized before any thread starts, so the elements never move and each thread writes only its own
  // one without a lock.
  std::vector<std::string> results(clones.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < clones.size(); ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        clones[t]->Seek(Offset(0), STREAM_SEEK_SET, nullptr);
        // Chunks of 3 to 6 bytes keep the threads at different offsets in the same file.
        results[t] = ReadAll(clones[t].get(), static_cast<ULONG>(3 + t));
        // Stopping at the first mismatch keeps the bad result for the check after the join;
        // another round would overwrite it.
        if (results[t] != contents_) return;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const std::string& result : results) EXPECT_EQ(result, contents_);
}

// A write-only sink that records what CopyTo hands it.
class SinkStream : public IStream {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are fixed because the sink lives on the test's stack and references do not control
  // its lifetime.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* written) override {
    // Data accumulates over several CopyTo calls, so a test can compare the joined result.
    data.append(static_cast<const char*>(pv), cb);
    if (written) *written = cb;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }
  std::string data;
};

TEST_F(FileStreamTest, CopyToStopsAtTheRequestedCountOrTheEnd) {
  ASSERT_EQ(stream_->Seek(Offset(100), STREAM_SEEK_SET, nullptr), S_OK);
  SinkStream sink;
  ULARGE_INTEGER count, read, written;
  count.QuadPart = 50;
  ASSERT_EQ(stream_->CopyTo(&sink, count, &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 50u);
  EXPECT_EQ(written.QuadPart, 50u);
  EXPECT_EQ(sink.data, contents_.substr(100, 50));

  // The largest 64-bit count, which would wrap if it were simply added to the position of 150. The
  // copy delivers the remaining 850 bytes, and with the first 50 the sink holds everything from
  // offset 100 on.
  count.QuadPart = ~0ULL;  // everything that is left
  ASSERT_EQ(stream_->CopyTo(&sink, count, &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, kFileSize - 150);
  EXPECT_EQ(sink.data, contents_.substr(100));
  EXPECT_EQ(Position(stream_.get()), kFileSize);
  EXPECT_EQ(stream_->CopyTo(nullptr, count, nullptr, nullptr), STG_E_INVALIDPOINTER);
}

TEST(FileStreamOpen, RefusesWhatCannotBeReadAsAFile) {
  TempDir dir;
  std::wstring file = Wide(dir.Write("a.txt", "abc"));
  std::wstring missing = Wide(dir.path() + "/missing.txt");
  std::wstring directory = dir.wpath();
  struct Case {
    const wchar_t* path;
    DWORD mode;
    HRESULT expected;
  };
  // The strings behind these pointers must outlive the table. The file itself exists, so its cases
  // fail because of the mode alone.
  const Case cases[] = {
      {missing.c_str(), STGM_READ, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {directory.c_str(), STGM_READ, E_ACCESSDENIED},
      {file.c_str(), STGM_WRITE, STG_E_INVALIDFLAG},
      {file.c_str(), STGM_READWRITE, STG_E_INVALIDFLAG},
      {file.c_str(), STGM_READ | STGM_CREATE, STG_E_INVALIDFLAG},
      {file.c_str(), STGM_READ | 0x70, STG_E_INVALIDFLAG},
      {nullptr, STGM_READ, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mode << " " << c.expected);
    // A junk pointer shows that each refusal sets the result to null.
    IStream* stream = reinterpret_cast<IStream*>(0x1);
    EXPECT_EQ(SHCreateStreamOnFileW(c.path, c.mode, &stream), c.expected);
    EXPECT_EQ(stream, nullptr);
  }
  EXPECT_EQ(SHCreateStreamOnFileW(file.c_str(), STGM_READ, nullptr), E_INVALIDARG);
}

}  // namespace
