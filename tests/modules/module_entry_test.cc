// Each companion module loads by file name, serves its class through DllGetClassObject, refuses
// other classes and aggregation, and reports through DllCanUnloadNow whether anything of it lives.
#include <fstream>
#include <memory>
#include <string>

#include "module_helpers.h"

namespace orvik::test {
namespace {

// One row drives both parameterized tests and the lock test. `clsid` points at a constant, so
// copying a row as a test parameter copies no GUID.
struct ModuleCase {
  const char* label;
  const wchar_t* file;
  const CLSID* clsid;
  std::vector<const wchar_t*> pins;  // pins present on a new filter
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failing case would
// print as raw bytes.
void PrintTo(const ModuleCase& c, std::ostream* os) {
  *os << c.label;
}

// Row order matters to EachModuleCountsOnlyItsOwnObjects, which pairs row i with the i-th loaded
// module. The empty pin list of the last row makes the pin checks pass over it.
const ModuleCase kModules[] = {
    {"FsConv", modules::kFsConvModuleName, &CLSID_TolvaneFsConvFilter, {L"In", L"Out"}},
    {"Envelope", modules::kEnvelopeModuleName, &CLSID_OrvikEnvelope, {L"In", L"Out"}},
    {"BrellParser", modules::kBrellParserModuleName, &CLSID_brellParser, {L"Input"}},
    {"BrellDecoder", modules::kBrellDecoderModuleName, &CLSID_brellDecoder, {L"In", L"Out"}},
    {"Afs", modules::kAfsModuleName, &CLSID_OrvikAfsSource, {}},
};

// {9A0C1D2E-3F40-4152-8364-758697A8B9CA}: served by none of the modules.
constexpr CLSID kUnknownClass = {0x9A0C1D2E, 0x3F40, 0x4152, {0x83, 0x64, 0x75, 0x86, 0x97, 0xA8, 0xB9, 0xCA}};

class ModuleEntryTest : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(ModuleEntryTest, CreatesItsFilterAndStaysLockedWhileTheFilterLives) {
  const ModuleCase& c = GetParam();
  LoadedModule m(c.file);
  ASSERT_TRUE(m.ok()) << "module not loadable or missing an export";
  EXPECT_EQ(S_OK, m.CanUnloadNow());

  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(S_OK, m.CreateFilter(*c.clsid, filter.put()));
  // Zeroed first, so a GetClassID that returned S_OK without writing would fail the comparison.
  CLSID got{};
  EXPECT_EQ(S_OK, filter->GetClassID(&got));
  EXPECT_TRUE(IsEqualGUID(got, *c.clsid));
  for (const wchar_t* id : c.pins) EXPECT_TRUE(FindPin(filter.get(), id)) << "pin missing";
  EXPECT_EQ(S_FALSE, m.CanUnloadNow());

  // Indexing an empty vector is undefined, hence the test on `pins` before taking the first one.
  ComPtr<IPin> pin = c.pins.empty() ? ComPtr<IPin>() : FindPin(filter.get(), c.pins[0]);
  // From here the pin is the sole reference the test holds, so the next answer shows whether a pin
  // alone keeps the module locked.
  filter.reset();
  // A pin shares its filter's life: the module stays locked while any reference is out.
  if (pin) {
    EXPECT_EQ(S_FALSE, m.CanUnloadNow());
    pin.reset();
  }
  EXPECT_EQ(S_OK, m.CanUnloadNow());
}

TEST_P(ModuleEntryTest, RefusesUnknownClassesAndAggregation) {
  const ModuleCase& c = GetParam();
  LoadedModule m(c.file);
  ASSERT_TRUE(m.ok());
  // A non-null start value makes the null check below prove that the refusal cleared the out
  // pointer.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, m.GetClassObject(kUnknownClass, IID_IClassFactory, &p));
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(E_POINTER, m.GetClassObject(*c.clsid, IID_IClassFactory, nullptr));

  ComPtr<IClassFactory> factory;
  ASSERT_EQ(S_OK, m.GetClassObject(*c.clsid, IID_IClassFactory, factory.put_void()));
  ComPtr<IUnknown> outer;
  ASSERT_EQ(S_OK, factory->QueryInterface(IID_IUnknown, outer.put_void()));  // any live object will do
  ComPtr<IUnknown> inner;
  // Asking for IID_IUnknown is what COM requires of an aggregating caller, so the refusal cannot
  // be blamed on the requested interface.
  EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(outer.get(), IID_IUnknown, inner.put_void()));
  EXPECT_EQ(nullptr, inner.get());

  // LockServer counts like a live object.
  EXPECT_EQ(S_OK, factory->LockServer(TRUE));
  EXPECT_EQ(S_FALSE, m.CanUnloadNow());
  EXPECT_EQ(S_OK, factory->LockServer(FALSE));
  // `factory` and `outer` still hold references here, so S_OK also shows that a class factory does
  // not lock its module unless LockServer is called.
  EXPECT_EQ(S_OK, m.CanUnloadNow());
}

TEST(ModuleLockTest, EachModuleCountsOnlyItsOwnObjects) {
  std::vector<std::unique_ptr<LoadedModule>> all;
  for (const ModuleCase& c : kModules) all.push_back(std::make_unique<LoadedModule>(c.file));
  for (size_t i = 0; i < all.size(); ++i) {
    ASSERT_TRUE(all[i]->ok());
    // Declared inside the loop, so the filter is released before the next round; otherwise module
    // i would still answer S_FALSE when i + 1 is tested.
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(S_OK, all[i]->CreateFilter(*kModules[i].clsid, filter.put()));
    for (size_t j = 0; j < all.size(); ++j) {
      EXPECT_EQ(i == j ? S_FALSE : S_OK, all[j]->CanUnloadNow())
          << kModules[i].label << " alive, asking " << kModules[j].label;
    }
  }
}

// FFmpeg's libraries keep process-wide state: freeing the module that brought them in must not
// unload them.
TEST(ModuleLifetimeTest, FfmpegStaysLoadedAfterTheModulesThatLinkItAreFreed) {
  // Matches a substring, so a mapped file with a version suffix after ".so" is found too. An
  // unreadable maps file counts as not mapped.
  auto mapped = [](const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
      if (line.find(name) != std::string::npos) return true;
    }
    return false;
  };
  const struct {
    const wchar_t* file;
    const CLSID* clsid;
  } users[] = {{modules::kFsConvModuleName, &CLSID_TolvaneFsConvFilter},
               {modules::kBrellDecoderModuleName, &CLSID_brellDecoder},
               {modules::kBrellParserModuleName, &CLSID_brellParser}};
  for (const auto& u : users) {
    auto m = std::make_unique<LoadedModule>(u.file);
    ASSERT_TRUE(m->ok());
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(S_OK, m->CreateFilter(*u.clsid, filter.put()));
    // The filter has to go before the module, because its release runs code that lives in that
    // module.
    filter.reset();
    m.reset();
  }
  for (const char* lib : {"libswresample.so", "libavcodec.so", "libavformat.so", "libavutil.so"}) {
    EXPECT_TRUE(mapped(lib)) << lib;
  }
}

// The label becomes part of the test name, so each one must be unique and hold just letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Modules, ModuleEntryTest, ::testing::ValuesIn(kModules),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace orvik::test
