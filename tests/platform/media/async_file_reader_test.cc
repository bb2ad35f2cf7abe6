// The shared byte-range reader behind the file source and the MP3 source: reads see only the
// range, the range ends reads short, and queued requests hand their samples back on a flush.
#include "orvik/platform/media/async_file_reader.h"

#include <gtest/gtest.h>

#include <numeric>

#include "graph_helpers.h"
#include "orvik/platform/media/allocator.h"
#include "orvik/platform/win32/errors.h"

namespace orvik::test {
namespace {

// {5E2A1C90-3B4D-4F61-9A87-1C2D3E4F5061}
constexpr CLSID CLSID_ReaderOwner = {0x5E2A1C90, 0x3B4D, 0x4F61, {0x9A, 0x87, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61}};

// A filter that only owns the reader pin.
class ReaderOwner final : public media::BaseFilter {
 public:
  ReaderOwner() : BaseFilter(CLSID_ReaderOwner), reader(this) {}
  int PinCount() override { return 1; }
  // Index 0 is the one valid pin; other indexes give null, in step with PinCount.
  media::BasePin* GetPin(int index) override { return index == 0 ? &reader : nullptr; }
  media::AsyncFileReader reader;
};

class AsyncFileReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_.resize(100);
    // Each byte equals its own offset, 0 to 99, so a read from the wrong place shows up as a wrong
    // value.
    std::iota(bytes_.begin(), bytes_.end(), uint8_t{0});
    path_ = FixturePath("async_reader.bin");
    ASSERT_TRUE(WriteBytes(path_, bytes_));
    owner_.attach(new ReaderOwner());
  }
  media::AsyncFileReader& reader() { return owner_->reader; }

  std::vector<uint8_t> bytes_;
  std::string path_;
  ComPtr<ReaderOwner> owner_;
};

TEST_F(AsyncFileReaderTest, ReadsSeeOnlyTheRangeAndEndShortAtItsEnd) {
  ASSERT_EQ(S_OK, reader().Open(Wide(path_).c_str(), FILE_SHARE_READ));
  // The range covers file bytes 10 to 59. From here on positions count from the start of the
  // range, so position 0 means file byte 10.
  reader().SetRange(10, 50, MEDIASUBTYPE_MPEG1Audio);
  LONGLONG total = 0, available = 0;
  ASSERT_EQ(S_OK, reader().Length(&total, &available));
  EXPECT_EQ(50, total);
  EXPECT_EQ(50, available);

  // A read that gets fewer bytes than it asked for returns S_FALSE. At 45 only 5 of 10 bytes are
  // left; at 50, exactly the end, there are none. A request for zero bytes is met in full and
  // gives S_OK.
  struct Case {
    LONGLONG pos;
    LONG length;
    HRESULT hr;
    LONG got;
  };
  // Out of order on purpose: each read must seek afresh within the range.
  const Case cases[] = {{0, 10, S_OK, 10},   {45, 10, S_FALSE, 5}, {20, 30, S_OK, 30},
                        {50, 1, S_FALSE, 0}, {49, 1, S_OK, 1},     {0, 0, S_OK, 0}};
  for (const Case& c : cases) {
    // 0xEE is 238, a value the file does not contain, so an untouched byte can be told from one
    // that was read. With at most 30 bytes read into 64, buf[got] below stays inside the buffer.
    std::vector<BYTE> buf(64, 0xEE);
    LONG got = -1;
    EXPECT_EQ(c.hr, reader().ReadAt(c.pos, c.length, buf.data(), &got)) << "at " << c.pos;
    ASSERT_EQ(c.got, got) << "at " << c.pos;
    for (LONG i = 0; i < got; ++i) ASSERT_EQ(bytes_[10 + c.pos + i], buf[i]) << "at " << c.pos << "+" << i;
    EXPECT_EQ(0xEE, buf[got]) << "wrote past what it read, at " << c.pos;
    // SyncRead has no count to report, so a short read shows only in its result.
    EXPECT_EQ(c.hr, reader().SyncRead(c.pos, c.length, buf.data()));
  }
  BYTE b;
  EXPECT_EQ(E_INVALIDARG, reader().SyncRead(-1, 1, &b));
  EXPECT_EQ(E_INVALIDARG, reader().SyncRead(0, -1, &b));
}

TEST_F(AsyncFileReaderTest, RangeIsCutToTheFileAndTheTypeCarriesTheSubtype) {
  media::MediaType mt;
  EXPECT_EQ(VFW_S_NO_MORE_ITEMS, reader().GetMediaType(0, &mt));  // nothing open yet
  LONGLONG total = 0, available = 0;
  EXPECT_EQ(E_UNEXPECTED, reader().Length(&total, &available));

  ASSERT_EQ(S_OK, reader().Open(Wide(path_).c_str(), FILE_SHARE_READ));
  EXPECT_EQ(100, reader().file_size());
  // The range would end at 140, but the file ends at 100, so 10 bytes are left.
  reader().SetRange(90, 50, MEDIASUBTYPE_WAVE);
  ASSERT_EQ(S_OK, reader().Length(&total, &available));
  EXPECT_EQ(10, total);

  ASSERT_EQ(S_OK, reader().GetMediaType(0, &mt));
  EXPECT_EQ(MEDIATYPE_Stream, mt.get().majortype);
  EXPECT_EQ(MEDIASUBTYPE_WAVE, mt.get().subtype);
  EXPECT_EQ(S_OK, reader().CheckMediaType(mt));
  // An empty subtype leaves the choice open and is accepted; a different concrete subtype, tried
  // next, is not.
  mt.ptr()->subtype = GUID_NULL;
  EXPECT_EQ(S_OK, reader().CheckMediaType(mt));
  mt.ptr()->subtype = MEDIASUBTYPE_MPEG1Audio;
  EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, reader().CheckMediaType(mt));
}

TEST_F(AsyncFileReaderTest, MissingFileFailsWithTheFileError) {
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
            reader().Open(Wide(FixturePath("no_such_reader_file.bin")).c_str(), FILE_SHARE_READ));
  EXPECT_FALSE(reader().is_open());
}

TEST_F(AsyncFileReaderTest, QueuedRequestsComeBackInOrderAndAFlushReleasesThem) {
  ASSERT_EQ(S_OK, reader().Open(Wide(path_).c_str(), FILE_SHARE_READ));
  ComPtr<media::MemAllocator> alloc = media::MemAllocator::Create();
  // Two buffers of 16 bytes each, enough for the request of 8 bytes made below.
  ALLOCATOR_PROPERTIES req{2, 16, 1, 0}, actual;
  ASSERT_EQ(S_OK, alloc->SetProperties(&req, &actual));
  ASSERT_EQ(S_OK, alloc->Commit());
  ComPtr<IMediaSample> a, b;
  ASSERT_EQ(S_OK, alloc->GetBuffer(a.put(), nullptr, nullptr, 0));
  ASSERT_EQ(S_OK, alloc->GetBuffer(b.put(), nullptr, nullptr, 0));
  // Sample times carry byte positions here, scaled by kUnitsPerSecond. This asks for bytes 96 to
  // 103, of which the 100-byte file has four.
  REFERENCE_TIME t0 = 96 * kUnitsPerSecond, t1 = 104 * kUnitsPerSecond;  // runs past the end
  a->SetTime(&t0, &t1);
  ASSERT_EQ(S_OK, reader().Request(a.get(), 1));
  // b has no times, so the reader cannot tell which bytes to fetch. The refused sample is not
  // queued either: after a has come back, the next wait times out.
  EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, reader().Request(b.get(), 2));

  IMediaSample* done = nullptr;
  DWORD_PTR user = 0;
  EXPECT_EQ(S_FALSE, reader().WaitForNext(0, &done, &user));
  ASSERT_EQ(a.get(), done);
  EXPECT_EQ(1u, user);
  EXPECT_EQ(4, done->GetActualDataLength());
  // The reader's reference on the sample passes to the caller of WaitForNext, who has to release
  // it.
  done->Release();
  EXPECT_EQ(VFW_E_TIMEOUT, reader().WaitForNext(0, &done, &user));

  // A request still queued at a flush is released there, not leaked.
  a->SetTime(&t0, &t0);
  ASSERT_EQ(S_OK, reader().Request(a.get(), 3));
  // AddRef followed by Release leaves the count as it was and serves to read it. It is taken while
  // the reader still holds the queued sample, so after the flush it has to be one lower.
  ULONG before = a->AddRef();
  a->Release();
  reader().BeginFlush();
  ULONG after = a->AddRef();
  a->Release();
  EXPECT_EQ(before - 1, after);
  // Between BeginFlush and EndFlush neither waiting nor new requests are accepted.
  EXPECT_EQ(VFW_E_WRONG_STATE, reader().WaitForNext(0, &done, &user));
  EXPECT_EQ(VFW_E_WRONG_STATE, reader().Request(a.get(), 4));
  reader().EndFlush();
  // Both buffers go back before the allocator is decommitted, so none is outstanding at that
  // point.
  a.reset();
  b.reset();
  alloc->Decommit();
}

}  // namespace
}  // namespace orvik::test
