// orvik::MediaBag: copies in and out, independent clones, CopyFrom, ownership of what
// GetAllProperties hands out, references held on interface values, and use from several threads.
// Run under AddressSanitizer these also show that nothing leaks.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "orvik/orvik.h"
#include "orvik/platform/com/automation.h"
#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/com/runtime.h"
#include "orvik/test/counting_unknown.h"

namespace {

using orvik::ComPtr;
using orvik::MediaBag;

// Reads an id the way the player does: empty VARIANT in, cleared after use.
struct Read {
  HRESULT hr;
  // Says which of the two fields below carries the value: l for VT_I4, s for VT_BSTR. For other
  // types l stays 0 and s stays empty.
  VARTYPE vt;
  LONG l;
  std::wstring s;
};
// Works through the plain interface, so it serves a MediaBag and a clone alike. The result holds
// copies, which stay usable after the VARIANT is cleared.
Read ReadProperty(IQuenCsMedia* bag, LONG id) {
  VARIANT v;
  VariantInit(&v);
  // A braced list is evaluated left to right, so GetProperty has filled v before v.vt is read.
  // With parentheses that order would not be guaranteed.
  Read r{bag->GetProperty(id, &v), v.vt, 0, {}};
  if (v.vt == VT_I4) r.l = v.lVal;
  // A null BSTR must not reach the std::wstring assignment. It leaves s empty, just as a missing
  // id does, so tests that care about the difference check vt or hr too.
  if (v.vt == VT_BSTR && v.bstrVal) r.s = v.bstrVal;
  VariantClear(&v);
  return r;
}

// A snapshot through GetAllProperties; also frees what it hands out, as a caller must.
std::map<LONG, std::wstring> Contents(IQuenCsMedia* bag) {
  // If the call fails without writing anything, -1 keeps the loop from running and the null
  // pointers make both frees harmless. The check has to be an EXPECT, since ASSERT cannot be used
  // in a function that returns a value.
  LONG count = -1;
  LONG* ids = nullptr;
  VARIANT* values = nullptr;
  EXPECT_EQ(bag->GetAllProperties(&count, &ids, &values), S_OK);
  std::map<LONG, std::wstring> out;
  for (LONG i = 0; i < count; ++i) {
    if (values[i].vt == VT_BSTR) {
      out[ids[i]] = values[i].bstrVal ? values[i].bstrVal : L"";
    } else if (values[i].vt == VT_I4) {
      // The # keeps numbers apart from text: the long 3000 becomes "#3000", while the string
      // "3000" would stay "3000".
      out[ids[i]] = L"#" + std::to_wstring(values[i].lVal);
    } else {
      out[ids[i]] = L"?";
    }
    // CoTaskMemFree releases only the array block, so each value must give up its BSTR or
    // interface reference first.
    VariantClear(&values[i]);
  }
  CoTaskMemFree(ids);
  CoTaskMemFree(values);
  return out;
}

// The reference that Clone returns goes straight into the ComPtr, so callers have nothing to
// release. A failed clone is recorded as a test failure and comes back as a null pointer.
ComPtr<IQuenCsMedia> CloneOf(IQuenCsMedia* bag) {
  ComPtr<IQuenCsMedia> clone;
  EXPECT_EQ(bag->Clone(IID_IQuenCsMedia, clone.put_void()), S_OK);
  return clone;
}

TEST(PublicMediaBag, StoresCopiesOfLongsAndStrings) {
  ComPtr<MediaBag> bag = MediaBag::Create();
  ASSERT_TRUE(bag);
  // A negative value shows that the sign survives storage and reading.
  EXPECT_EQ(bag->PutLong(PROPID_START_TIME, -1), S_OK);
  EXPECT_EQ(bag->PutString(PROPID_COOKIE, L"first"), S_OK);

  // PutProperty copies: the caller frees its own BSTR at once.
  VARIANT path;
  VariantInit(&path);
  path.vt = VT_BSTR;
  path.bstrVal = SysAllocString(L"/music/a.mp3");
  EXPECT_EQ(bag->PutProperty(PROPID_PATH, path), S_OK);
  VariantClear(&path);

  EXPECT_EQ(bag->PutString(PROPID_COOKIE, L"second"), S_OK);  // replaces

  const Read start = ReadProperty(bag.get(), PROPID_START_TIME);
  EXPECT_EQ(start.hr, S_OK);
  EXPECT_EQ(start.vt, VT_I4);
  EXPECT_EQ(start.l, -1);
  const Read read_path = ReadProperty(bag.get(), PROPID_PATH);
  EXPECT_EQ(read_path.vt, VT_BSTR);
  EXPECT_EQ(read_path.s, L"/music/a.mp3");
  EXPECT_EQ(ReadProperty(bag.get(), PROPID_COOKIE).s, L"second");

  // Each read is a copy of its own; clearing one does not touch the bag's value.
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  ASSERT_EQ(bag->GetProperty(PROPID_PATH, &a), S_OK);
  ASSERT_EQ(bag->GetProperty(PROPID_PATH, &b), S_OK);
  // If both reads shared one BSTR, clearing a would free the text that b still points to, and
  // clearing b would free it a second time.
  EXPECT_NE(a.bstrVal, b.bstrVal);
  VariantClear(&a);
  EXPECT_EQ(std::wstring(b.bstrVal), L"/music/a.mp3");
  VariantClear(&b);

  // A null string is stored as a null BSTR, which reads back as the empty string.
  EXPECT_EQ(bag->PutString(PROPID_COOKIE, nullptr), S_OK);
  const Read empty = ReadProperty(bag.get(), PROPID_COOKIE);
  // The type is what tells a stored null string from a missing property, which would read back as
  // VT_EMPTY with the same empty text.
  EXPECT_EQ(empty.vt, VT_BSTR);
  EXPECT_EQ(empty.s, L"");
}

TEST(PublicMediaBag, MissingIdIsNotFoundWithAnEmptyValue) {
  ComPtr<MediaBag> bag = MediaBag::Create();
  bag->PutLong(PROPID_CHANNELS, 2);
  VARIANT v;
  v.vt = VT_I4;  // an [out] VARIANT: whatever it held is not read
  v.lVal = 99;
  EXPECT_EQ(bag->GetProperty(PROPID_PATH, &v), MediaBag::kNotFound);
  // Callers that test only with FAILED must notice a missing id, so the code has to be an error
  // and not a success variant such as S_FALSE.
  EXPECT_TRUE(FAILED(MediaBag::kNotFound));
  EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(PublicMediaBag, RejectsNullArguments) {
  ComPtr<MediaBag> bag = MediaBag::Create();
  LONG count = 5;
  LONG* ids = nullptr;
  VARIANT* values = nullptr;
  EXPECT_EQ(bag->GetProperty(PROPID_PATH, nullptr), E_POINTER);
  EXPECT_EQ(bag->GetAllProperties(nullptr, &ids, &values), E_POINTER);
  EXPECT_EQ(bag->GetAllProperties(&count, nullptr, &values), E_POINTER);
  EXPECT_EQ(bag->GetAllProperties(&count, &ids, nullptr), E_POINTER);
  EXPECT_EQ(bag->Clone(IID_IQuenCsMedia, nullptr), E_POINTER);
  // The null here is the source, an input, so the answer is E_INVALIDARG; the calls with a null
  // output pointer answer E_POINTER.
  EXPECT_EQ(bag->CopyFrom(IID_IQuenCsMedia, nullptr), E_INVALIDARG);
  EXPECT_EQ(bag->QueryInterface(IID_IQuenCsMedia, nullptr), E_POINTER);
}

TEST(PublicMediaBag, OneReferenceFromCreateAndTheTwoInterfaces) {
  // detach gives up the pointer without a Release, so raw carries the one reference from Create
  // and the counts below are exact. From here on each reference is released by hand.
  MediaBag* raw = MediaBag::Create().detach();
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->AddRef(), 2u);
  EXPECT_EQ(raw->Release(), 1u);

  void* unknown = nullptr;
  void* media = nullptr;
  ASSERT_EQ(raw->QueryInterface(IID_IUnknown, &unknown), S_OK);
  ASSERT_EQ(raw->QueryInterface(IID_IQuenCsMedia, &media), S_OK);
  // Both ids lead to the same address, so the void pointers can be cast to IUnknown below
  // whichever query they came from.
  EXPECT_EQ(unknown, media);
  // A non-null start value shows that the failed query itself writes null.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(raw->QueryInterface(IID_ICsManager, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // The two queries raised the count from 1 to 3, so the three releases return 2, 1 and 0. The
  // last one ends the object, and raw must not be used after it.
  EXPECT_EQ(static_cast<IUnknown*>(unknown)->Release(), 2u);
  EXPECT_EQ(static_cast<IUnknown*>(media)->Release(), 1u);
  EXPECT_EQ(raw->Release(), 0u);
}

TEST(PublicMediaBag, CloneIsIndependentInBothDirections) {
  ComPtr<MediaBag> bag = MediaBag::Create();
  bag->PutString(PROPID_PATH, L"/a.wav");
  bag->PutLong(PROPID_STOP_TIME, 3000);

  ComPtr<IQuenCsMedia> clone = CloneOf(bag.get());
  ASSERT_TRUE(clone);
  EXPECT_NE(static_cast<void*>(clone.get()), static_cast<void*>(bag.get()));
  const std::map<LONG, std::wstring> expected = {{PROPID_PATH, L"/a.wav"}, {PROPID_STOP_TIME, L"#3000"}};
  EXPECT_EQ(Contents(clone.get()), expected);

  // Changes to the original after cloning do not reach the clone ...
  bag->PutString(PROPID_PATH, L"/b.wav");
  // The string above replaces an id the clone has, while this one adds an id it lacks. Both kinds
  // of change must stay out of the clone.
  bag->PutLong(PROPID_COOKIE, 1);
  EXPECT_EQ(Contents(clone.get()), expected);
  bag->ClearProperties();
  EXPECT_EQ(Contents(clone.get()), expected);
  // ... nor the other way round.
  clone->PutProperty(PROPID_CHANNELS, VARIANT{VT_I4, 0, 0, 0, {.llVal = 6}});
  // The bag was cleared just before, so a single entry here could only have come from the clone.
  EXPECT_TRUE(Contents(bag.get()).empty());

  // The clone's strings are its own: the original's have been freed above.
  EXPECT_EQ(ReadProperty(clone.get(), PROPID_PATH).s, L"/a.wav");

  // A clone for IUnknown works; one for an interface the bag lacks fails and leaks nothing.
  ComPtr<IUnknown> as_unknown;
  EXPECT_EQ(bag->Clone(IID_IUnknown, as_unknown.put_void()), S_OK);
  EXPECT_TRUE(as_unknown);
  // Starts non-null so that the check below proves the failed Clone reset it.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(bag->Clone(IID_IOrvikDsPlayer, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
}

TEST(PublicMediaBag, GetAllPropertiesHandsOutOwnedCopiesInIdOrder) {
  ComPtr<MediaBag> bag = MediaBag::Create();
  LONG count = -1;
  // Junk pointers show that an empty bag still writes both outputs. A caller can then free them
  // without looking at the count.
  LONG* ids = reinterpret_cast<LONG*>(1);
  VARIANT* values = reinterpret_cast<VARIANT*>(1);
  ASSERT_EQ(bag->GetAllProperties(&count, &ids, &values), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ids, nullptr);
  EXPECT_EQ(values, nullptr);

  // The insertion order is sample rate, path, bits per sample, which differs from the order
  // expected below, so the test cannot pass by handing back insertion order.
  bag->PutLong(PROPID_SAMPLE_RATE, 48000);
  bag->PutString(PROPID_PATH, L"/x.mp3");
  bag->PutLong(PROPID_BITS_PER_SAMPLE, 24);
  // The output variables can be reused because the first call left both arrays null, with nothing
  // to free.
  ASSERT_EQ(bag->GetAllProperties(&count, &ids, &values), S_OK);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(ids[0], PROPID_BITS_PER_SAMPLE);
  EXPECT_EQ(ids[1], PROPID_SAMPLE_RATE);
  EXPECT_EQ(ids[2], PROPID_PATH);
  // The two arrays run in parallel: ids[1] is the sample rate, so values[1] holds 48000.
  EXPECT_EQ(values[1].lVal, 48000);
  // The caller's copy outlives the bag's own value.
  bag->ClearProperties();
  EXPECT_EQ(std::wstring(values[2].bstrVal), L"/x.mp3");
  // The values are cleared before their array is freed, because the strings are allocations of
  // their own.
  for (LONG i = 0; i < count; ++i) VariantClear(&values[i]);
  CoTaskMemFree(ids);
  CoTaskMemFree(values);
}

TEST(PublicMediaBag, CopyFromReplacesTheWholeContents) {
  ComPtr<MediaBag> target = MediaBag::Create();
  target->PutString(PROPID_PATH, L"/old.mp3");
  target->PutLong(PROPID_CHANNELS, 1);
  ComPtr<MediaBag> source = MediaBag::Create();
  source->PutString(PROPID_PATH, L"/new.mp3");
  source->PutLong(PROPID_SAMPLE_RATE, 22050);

  ASSERT_EQ(target->CopyFrom(IID_IQuenCsMedia, source.get()), S_OK);
  // PROPID_CHANNELS was set on the target but is absent here, which shows that the old contents
  // are dropped and not merged with the new.
  const std::map<LONG, std::wstring> expected = {{PROPID_PATH, L"/new.mp3"}, {PROPID_SAMPLE_RATE, L"#22050"}};
  EXPECT_EQ(Contents(target.get()), expected);
  EXPECT_EQ(Contents(source.get()), expected);
  // Changing the source after the copy shows that the target holds its own string.
  source->PutString(PROPID_PATH, L"/later.mp3");
  EXPECT_EQ(ReadProperty(target.get(), PROPID_PATH).s, L"/new.mp3");

  // From itself: the same contents, and no deadlock on its own lock.
  ASSERT_EQ(target->CopyFrom(IID_IQuenCsMedia, target.get()), S_OK);
  EXPECT_EQ(Contents(target.get()), expected);

  // From an empty bag: empty.
  ComPtr<MediaBag> empty = MediaBag::Create();
  ASSERT_EQ(target->CopyFrom(IID_IQuenCsMedia, empty.get()), S_OK);
  EXPECT_TRUE(Contents(target.get()).empty());
}

// A foreign bag whose GetAllProperties answers whatever the test sets up.
class ScriptedSource final : public IQuenCsMedia {
 public:
  HRESULT result = S_OK;
  // Reported as it stands, whatever the size of entries, so that a test can make the two disagree.
  // A well-formed answer needs count set to entries.size().
  LONG count = 0;
  bool null_arrays = false;
  // The pointers are borrowed and must outlive the source; the tests use literals.
  // GetAllProperties makes a new BSTR from each one.
  std::vector<std::pair<LONG, const wchar_t*>> entries;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    // No interface can be queried from this source, so CopyFrom has to work with the pointer it is
    // given.
    return E_NOINTERFACE;
  }
  // The object lives on the test's stack, so the counts are fixed numbers and Release never
  // deletes.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetProperty(LONG, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAllProperties(LONG* pCount, LONG** ppIds, VARIANT** ppValues) override {
    *pCount = count;
    *ppIds = nullptr;
    *ppValues = nullptr;
    // The count has already been written by now, so this early return can report 2 entries
    // together with null arrays.
    if (FAILED(result) || null_arrays || entries.empty()) return result;
    *ppIds = static_cast<LONG*>(CoTaskMemAlloc(entries.size() * sizeof(LONG)));
    *ppValues = static_cast<VARIANT*>(CoTaskMemAlloc(entries.size() * sizeof(VARIANT)));
    for (size_t i = 0; i < entries.size(); ++i) {
      (*ppIds)[i] = entries[i].first;
      // CoTaskMemAlloc does not clear memory, so each VARIANT is initialised before its type and
      // string are set. Both arrays and the strings then belong to the caller.
      VariantInit(&(*ppValues)[i]);
      (*ppValues)[i].vt = VT_BSTR;
      (*ppValues)[i].bstrVal = SysAllocString(entries[i].second);
    }
    return result;
  }
  HRESULT STDMETHODCALLTYPE PutProperty(LONG, VARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ClearProperties() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyFrom(REFIID, IQuenCsMedia*) override { return E_NOTIMPL; }
};

TEST(PublicMediaBag, CopyFromABadSourceLeavesTheBagUnchanged) {
  struct Case {
    const char* what;
    HRESULT result;
    LONG count;
    bool null_arrays;
    HRESULT expected;
  };
  // The first case expects the source's own error code back unchanged. The other two report
  // success with an unusable answer, for which the bag has to choose the error itself.
  const Case cases[] = {
      {"source fails", OrvikHr(0x80041234u), 0, false, OrvikHr(0x80041234u)},
      {"negative count", S_OK, -3, false, E_UNEXPECTED},
      {"count without arrays", S_OK, 2, true, E_UNEXPECTED},
  };
  for (const Case& c : cases) {
    ComPtr<MediaBag> bag = MediaBag::Create();
    bag->PutString(PROPID_PATH, L"/keep.mp3");
    ScriptedSource source;
    source.result = c.result;
    source.count = c.count;
    source.null_arrays = c.null_arrays;
    EXPECT_EQ(bag->CopyFrom(IID_IQuenCsMedia, &source), c.expected) << c.what;
    // The old value must survive every case, so CopyFrom may not clear the bag before the source's
    // answer has been checked.
    EXPECT_EQ(ReadProperty(bag.get(), PROPID_PATH).s, L"/keep.mp3") << c.what;
  }
}

TEST(PublicMediaBag, CopyFromADuplicateIdKeepsTheLastValue) {
  ComPtr<MediaBag> bag = MediaBag::Create();
  ScriptedSource source;
  // Three entries with two distinct ids: the later PROPID_PATH overrides the earlier one, and the
  // bag ends with two properties.
  source.entries = {{PROPID_PATH, L"/first.mp3"}, {PROPID_COOKIE, L"c"}, {PROPID_PATH, L"/last.mp3"}};
  source.count = 3;
  ASSERT_EQ(bag->CopyFrom(IID_IQuenCsMedia, &source), S_OK);
  const std::map<LONG, std::wstring> expected = {{PROPID_PATH, L"/last.mp3"}, {PROPID_COOKIE, L"c"}};
  EXPECT_EQ(Contents(bag.get()), expected);
}

TEST(PublicMediaBag, HoldsOneReferenceOnEachStoredInterface) {
  // Starts with one reference, held by the test. The count then goes 2 on put, 3 on get, 2 on
  // clear, 3 on clone, 2 on overwrite, 1 when the clone is cleared, 2 on the second put and 1 when
  // the bag goes.
  orvik::test::CountingUnknown object;
  {
    ComPtr<MediaBag> bag = MediaBag::Create();
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    // Assigned without an AddRef, so v stands for the test's initial reference. It is never
    // cleared, as that would release the reference the counts rely on.
    v.punkVal = &object;
    ASSERT_EQ(bag->PutProperty(7, v), S_OK);
    EXPECT_EQ(object.References(), 2u);  // the caller's VARIANT still owns its own

    VARIANT got;
    VariantInit(&got);
    ASSERT_EQ(bag->GetProperty(7, &got), S_OK);
    EXPECT_EQ(got.punkVal, &object);
    EXPECT_EQ(object.References(), 3u);
    VariantClear(&got);
    EXPECT_EQ(object.References(), 2u);

    ComPtr<IQuenCsMedia> clone = CloneOf(bag.get());
    // The clone takes a reference of its own, which is why overwriting the original's value below
    // lowers the count by just one.
    EXPECT_EQ(object.References(), 3u);
    bag->PutLong(7, 0);  // overwriting releases
    EXPECT_EQ(object.References(), 2u);
    clone->ClearProperties();
    EXPECT_EQ(object.References(), 1u);

    ASSERT_EQ(bag->PutProperty(8, v), S_OK);
    EXPECT_EQ(object.References(), 2u);
  }  // destroying the bag releases what it held
  EXPECT_EQ(object.References(), 1u);
}

TEST(PublicMediaBag, AValueReleasedByTheBagMayCallBackIntoIt) {
  ComPtr<MediaBag> bag = MediaBag::Create();
  orvik::test::CountingUnknown object;
  bool called_back = false;
  // The hook runs inside the bag's own PutLong call, on the same thread, and both reads from and
  // writes to that bag.
  object.SetFinalReleaseHook([&] {
    // Would deadlock if the bag released values while holding its lock.
    EXPECT_EQ(ReadProperty(bag.get(), PROPID_CHANNELS).l, 2);
    EXPECT_EQ(bag->PutLong(PROPID_SAMPLE_RATE, 44100), S_OK);
    called_back = true;
  });
  bag->PutLong(PROPID_CHANNELS, 2);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = &object;
  ASSERT_EQ(bag->PutProperty(9, v), S_OK);
  // v.punkVal no longer owns anything after this, so v must not be cleared.
  ASSERT_EQ(object.Release(), 1u);  // the bag holds the last reference now

  // Overwriting id 9 drops the last reference, so the hook has run by the time PutLong returns.
  bag->PutLong(9, 0);
  EXPECT_TRUE(called_back);
  EXPECT_EQ(ReadProperty(bag.get(), PROPID_SAMPLE_RATE).l, 44100);
}

TEST(PublicMediaBag, ConcurrentWritersReadersAndClonesSeeWholeValues) {
  ComPtr<MediaBag> bag = MediaBag::Create();
  constexpr int kWriters = 4;
  constexpr int kRounds = 300;
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // w is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference, which holds because all threads are joined before the locals go.
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        const std::wstring text = L"w" + std::to_wstring(w) + L"-" + std::to_wstring(i);
        EXPECT_EQ(bag->PutString(100 + w, text.c_str()), S_OK);
        // The writers share ids 200 to 207, so they contend for the same entries; i = 9 writes id
        // 201, for example. Which writer wins is not checked.
        EXPECT_EQ(bag->PutLong(200 + (i % 8), i), S_OK);
        const Read r = ReadProperty(bag.get(), 100 + w);
        if (r.s != text) ++torn;  // only this thread writes its own id
      }
    });
  }
  threads.emplace_back([&] {
    while (!stop) {
      ComPtr<IQuenCsMedia> clone = CloneOf(bag.get());
      for (const auto& [id, text] : Contents(clone.get())) {
        // Searching from position 0 makes rfind a prefix test: the text under id 102 must begin
        // with "w2-". An id not written yet is simply absent and does not count as torn.
        if (id >= 100 && id < 100 + kWriters && text.rfind(L"w" + std::to_wstring(id - 100) + L"-", 0) != 0) ++torn;
      }
      // Copies from the live bag while the writers change it, so CopyFrom is exercised under
      // contention as well as Clone.
      ComPtr<MediaBag> copy = MediaBag::Create();
      EXPECT_EQ(copy->CopyFrom(IID_IQuenCsMedia, bag.get()), S_OK);
    }
  });
  // The writers occupy the first kWriters slots and the reader the last. The reader is stopped
  // only after the writers finish, so it can overlap them throughout.
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  stop = true;
  threads.back().join();

  EXPECT_EQ(torn, 0);
  for (int w = 0; w < kWriters; ++w) {
    // Each writer's last round is i = 299, so id 102 must end as "w2-299".
    EXPECT_EQ(ReadProperty(bag.get(), 100 + w).s, L"w" + std::to_wstring(w) + L"-" + std::to_wstring(kRounds - 1));
  }
}

}  // namespace
