// The host library as a host uses it: the component loaded from a path, the registry and the
// installed folder (in a build tree, the library's own folder); the event callback, the renderer
// manager, the two bags, the message pump and the code names; and one whole play through all of
// them in window mode, with the events arriving on the pumping thread.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "orvik/host.h"
#include "orvik/orvik.h"
#include "orvik/platform/media/ids.h"
#include "orvik/platform/media/interfaces.h"
#include "orvik/platform/media/status.h"
#include "orvik/platform/win32/modules.h"
#include "orvik/platform/win32/paths.h"
#include "orvik/platform/win32/threads.h"
#include "orvik/platform/window/window.h"
#include "orvik/test/encoded_fixtures.h"
#include "orvik/test/wave_fixture.h"
#include "server/dll_exports.h"

namespace orvik::test {
namespace {

namespace host = orvik::host;

// Gives a build-time path the spelling that origin() reports, so "/build/bin/../lib/x.so" compares
// equal to "/build/lib/x.so". The work is purely textual: the disk is not read and links are not
// resolved.
std::string Native(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

// Every test gets a registry file of its own, empty until it registers something.
class HostApiTest : public ::testing::Test {
 protected:
  // The file is named after the running test, and a leftover from an earlier run is removed first,
  // since it would make the component look registered before the test registers it.
  void SetUp() override {
    registry_ = FixturePath("registry-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove(registry_);
    setenv("ORVIK_REGISTRY", registry_.c_str(), 1);
  }
  // The variable belongs to the whole process, so it is cleared for the tests that do not use this
  // fixture.
  void TearDown() override { unsetenv("ORVIK_REGISTRY"); }

  // Runs the module's own DllRegisterServer against this test's registry.
  static void RegisterComponent() {
    // The loader is given the drive form of the path, as a Windows host would write it.
    HMODULE module = LoadLibraryExW(orvik::platform::ToDrivePath(ORVIK_SERVER_MODULE).c_str(), nullptr, 0);
    ASSERT_NE(module, nullptr);
    // The detour through void* avoids the compiler's warning about casting between unrelated
    // function types.
    auto registrar =
        reinterpret_cast<DllRegisterServerProc>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    ASSERT_NE(registrar, nullptr);
    // A failed assertion in this helper only leaves the helper. The caller goes on, and its own
    // checks on the registry load then fail.
    ASSERT_EQ(registrar(), S_OK);
  }

  std::string registry_;
};

TEST_F(HostApiTest, LoadsFromAPathAndMakesPlayers) {
  host::Component component;
  std::string error;
  ASSERT_EQ(host::LoadComponentFromPath(ORVIK_SERVER_MODULE, &component, &error), S_OK) << error;
  EXPECT_TRUE(component);
  EXPECT_EQ(component.origin(), Native(ORVIK_SERVER_MODULE));
  // Two players from one class object, each its own object.
  ComPtr<IOrvikDsPlayer> first, second;
  ASSERT_EQ(component.CreatePlayer(&first), S_OK);
  // The first player is still held here, so different pointers really mean different objects and
  // not a reused address.
  ASSERT_EQ(component.CreatePlayer(&second), S_OK);
  EXPECT_NE(first.get(), second.get());
  // The drive form names the same module.
  host::Component again;
  // ToDrivePath yields wide text while the loader takes a UTF-8 string, hence the conversion back.
  ASSERT_EQ(host::LoadComponentFromPath(orvik::platform::WideToUtf8(orvik::platform::ToDrivePath(ORVIK_SERVER_MODULE)),
                                        &again, &error),
            S_OK)
      << error;
}

// Each row must fail with a message that names the cause and must leave the component empty. The
// code in a message is the HRESULT itself: Win32 error 126 is 0x7E, which HRESULT_FROM_WIN32 turns
// into 0x8007007E.
TEST_F(HostApiTest, PathFailuresSayWhy) {
  const std::string junk = FixturePath("not-a-module.so");
  ASSERT_TRUE(WriteBytes(junk, {'n', 'o', 't', ' ', 'E', 'L', 'F'}));
  struct Case {
    std::string path;
    HRESULT hr;
    std::string says;
  } cases[] = {
      {"", E_INVALIDARG, "no module path given"},
      {"/nonexistent/OrvikDsPlay.so", HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND),
       "/nonexistent/OrvikDsPlay.so did not load (0x8007007E)"},
      {junk, E_FAIL, junk + " did not load"},
      // A real shared object, but no component.
      {ORVIK_PLATFORM_LIBRARY, CO_E_ERRORINDLL, Native(ORVIK_PLATFORM_LIBRARY) + " has no DllGetClassObject"},
  };
  for (const Case& c : cases) {
    host::Component component;
    std::string error;
    const HRESULT hr = host::LoadComponentFromPath(c.path, &component, &error);
    EXPECT_TRUE(FAILED(hr)) << c.path;
    // E_FAIL in the table means that any failure will do. For the junk file just the failure and
    // the start of the message are checked.
    if (c.hr != E_FAIL) {
      EXPECT_EQ(hr, c.hr) << c.path << ": " << host::StatusText(hr);
    }
    // rfind from position 0 is a prefix test, so text that follows the expected words, such as the
    // loader's own explanation, does not matter.
    EXPECT_EQ(error.rfind(c.says, 0), 0u) << c.path << ": " << error;
    EXPECT_FALSE(component) << c.path;
    ComPtr<IOrvikDsPlayer> player;
    // A component that failed to load can still be called: it reports E_UNEXPECTED and leaves the
    // player pointer empty.
    EXPECT_EQ(component.CreatePlayer(&player), E_UNEXPECTED) << c.path;
    EXPECT_FALSE(player);
  }
  // The error text is optional, but the component pointer is not.
  EXPECT_EQ(host::LoadComponentFromPath(ORVIK_SERVER_MODULE, nullptr), E_POINTER);
  // The null pointer is reported ahead of the empty component, otherwise this would be
  // E_UNEXPECTED as above.
  EXPECT_EQ(host::Component().CreatePlayer(nullptr), E_POINTER);
}

TEST_F(HostApiTest, RegistryOnlyOnceRegistered) {
  host::Component component;
  std::string error;
  // The fixture's registry file does not exist yet, so the lookup finds no class.
  EXPECT_EQ(host::LoadComponentFromRegistry(&component, &error), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(error, "the component is not registered (REGDB_E_CLASSNOTREG 0x80040154)");
  EXPECT_FALSE(component);

  RegisterComponent();
  // The object that failed above is used again, which shows that a failed load does not spoil it.
  ASSERT_EQ(host::LoadComponentFromRegistry(&component, &error), S_OK) << error;
  // The origin names both the way the component was found and the module the registry pointed to.
  EXPECT_EQ(component.origin(), "registry (" + Native(ORVIK_SERVER_MODULE) + ")");
  ComPtr<IOrvikDsPlayer> player;
  EXPECT_EQ(component.CreatePlayer(&player), S_OK);
}

TEST_F(HostApiTest, InstalledFolderInABuildTreeIsTheLibrarysOwn) {
  // Nothing is registered in this test, so the path cannot have come from the registry.
  EXPECT_EQ(host::InstalledComponentPath(), Native(ORVIK_SERVER_MODULE));
  host::Component component;
  std::string error;
  ASSERT_EQ(host::LoadComponentFromInstalledFolder(&component, &error), S_OK) << error;
  EXPECT_EQ(component.origin(), Native(ORVIK_SERVER_MODULE));
}

// Both loads end at the same module, so the origin text is what tells them apart: the bare path
// when the empty registry makes the loader fall back to the folder, "registry (...)" once the
// class is registered.
TEST_F(HostApiTest, LoadComponentPrefersTheRegistry) {
  host::Component component;
  std::string error;
  ASSERT_EQ(host::LoadComponent(&component, &error), S_OK) << error;
  EXPECT_EQ(component.origin(), Native(ORVIK_SERVER_MODULE));
  RegisterComponent();
  ASSERT_EQ(host::LoadComponent(&component, &error), S_OK) << error;
  EXPECT_EQ(component.origin(), "registry (" + Native(ORVIK_SERVER_MODULE) + ")");
}

// The cookie is freed before the recorded events are examined, so the checks hold only if each
// event carries its own copy. The copy is UTF-8: the single wide character 00E9 arrives as the two
// bytes C3 A9.
TEST(HostCallback, HandsEachEventOverWithACopiedCookie) {
  std::vector<host::PlayerEvent> seen;
  ComPtr<IOrvikDsPlayerCallback> callback = host::CreateEventCallback([&](const host::PlayerEvent& e) {
    seen.push_back(e);
    // The event is recorded before the throw, which is why three events are counted although the
    // third call fails.
    if (e.event == DSPE_ERROR) throw std::runtime_error("the host's own failure");
  });
  ASSERT_TRUE(callback);
  VARIANT data;
  VariantInit(&data);
  BSTR cookie = SysAllocString(L"track \u00e9 7");
  EXPECT_EQ(callback->OnPlayerEvent(cookie, DSPE_COMPLETE, DSPS_STOPPED, data), S_OK);
  // A null cookie is allowed and reaches the handler as an empty string.
  EXPECT_EQ(callback->OnPlayerEvent(nullptr, DSPE_REWIND_AT_START, DSPS_REWIND, data), S_OK);
  // An exception stays in the library: the player only sees a failure code.
  EXPECT_EQ(callback->OnPlayerEvent(cookie, DSPE_ERROR, DSPS_PLAYING, data), E_FAIL);
  SysFreeString(cookie);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].event, DSPE_COMPLETE);
  EXPECT_EQ(seen[0].state, DSPS_STOPPED);
  EXPECT_EQ(seen[0].cookie, "track \xc3\xa9 7");
  EXPECT_EQ(seen[1].cookie, "");
  EXPECT_EQ(seen[1].state, DSPS_REWIND);

  ComPtr<IUnknown> unknown;
  EXPECT_EQ(callback->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
  ComPtr<ICsManager> not_a_manager;
  // An interface the callback does not have must give E_NOINTERFACE and leave the pointer null.
  EXPECT_EQ(callback->QueryInterface(IID_ICsManager, not_a_manager.put_void()), E_NOINTERFACE);
  EXPECT_FALSE(not_a_manager);
  // No handler: events are taken and dropped.
  EXPECT_EQ(host::CreateEventCallback(nullptr)->OnPlayerEvent(nullptr, DSPE_COMPLETE, DSPS_STOPPED, data), S_OK);
}

TEST(HostRendererManager, HandsOutTheEnginesAudioRenderer) {
  ComPtr<ICsManager> manager = host::CreateRendererManager("null");
  ASSERT_TRUE(manager);
  ComPtr<IBaseFilter> renderer;
  // No media is passed, so the manager has to make a renderer without a description of the source.
  ASSERT_EQ(manager->CreateRendererFilter(IID_IQuenCsMedia, nullptr, IID_IBaseFilter, renderer.put_void()), S_OK);
  // IBasicAudio is what keeps the player in window mode.
  ComPtr<IBasicAudio> audio;
  EXPECT_EQ(renderer->QueryInterface(IID_IBasicAudio, audio.put_void()), S_OK);
  ComPtr<IBaseFilter> another;
  // Made while the first renderer is still held, so the inequality below shows that each call
  // makes a filter of its own.
  ASSERT_EQ(manager->CreateRendererFilter(IID_IQuenCsMedia, nullptr, IID_IBaseFilter, another.put_void()), S_OK);
  EXPECT_NE(renderer.get(), another.get());
  EXPECT_EQ(manager->CreateRendererFilter(IID_IQuenCsMedia, nullptr, IID_IBaseFilter, nullptr), E_POINTER);
  EXPECT_EQ(manager->ManagerReserved1(), E_NOTIMPL);
}

TEST(HostRendererManager, DescribesOutputsWithoutTouchingFiles) {
  const std::string wav = FixturePath("describe-only.wav");
  // A file left by an earlier run would make the existence check below fail for the wrong reason.
  std::filesystem::remove(wav);
  EXPECT_EQ(host::DescribeOutput("wav:" + wav), "wav:" + wav);
  EXPECT_FALSE(std::filesystem::exists(wav));
  EXPECT_EQ(host::DescribeOutput("null"), "null");
  const std::string unknown = host::DescribeOutput("speakers");
  // An unknown output is not echoed as if it were valid, but the description must still contain
  // the name the user typed.
  EXPECT_NE(unknown, "speakers");
  EXPECT_NE(unknown.find("speakers"), std::string::npos) << unknown;
}

// Every row must give a verdict and, for a refusal, a reason, with no file or directory made along
// the way. The rows cover a discarding output, a writable file, a missing directory, a directory
// given as the file, an unknown name and two absent devices.
TEST(HostOutputCheck, RefusesWhatCannotPlayBeforeAnythingIsMade) {
  const std::string missing_dir = FixturePath("check-no-such-dir");
  const std::string writable = FixturePath("check-ok.wav");
  std::filesystem::remove(writable);
  struct Case {
    std::string output;
    bool usable;
    std::string reason_starts;
  };
  const Case cases[] = {
      {"null", true, ""},
      {"wav:" + writable, true, ""},
      {"wav:" + missing_dir + "/x.wav", false, "the directory " + missing_dir + " does not exist"},
      {"wav:" + FixturePath(""), false, FixturePath("") + " is a directory"},
      {"speakers", false, "unknown audio output \"speakers\""},
      // A device named on purpose is opened once: a wrong name is found now, not when playing.
      // ALSA's own words say why ("No such file or directory"); a card that does not exist is
      // refused too, although ALSA reports it as an invalid argument.
      {"alsa:orvik_no_such_device", false, ""},
      {"alsa:hw:97,0", false, ""},
  };
  for (const Case& c : cases) {
    const host::OutputCheck check = host::CheckOutput(c.output);
    EXPECT_EQ(check.usable, c.usable) << c.output << ": " << check.reason;
    EXPECT_EQ(check.name, c.output);
    // An output named outright is either accepted or refused, and no other one is put in its
    // place.
    EXPECT_FALSE(check.fell_back) << c.output;
    // An empty prefix matches any text, so for the ALSA rows this check says nothing and the next
    // one requires that a reason is present.
    EXPECT_EQ(check.reason.rfind(c.reason_starts, 0), 0u) << c.output << ": " << check.reason;
    EXPECT_EQ(check.reason.empty(), c.usable) << c.output << ": a refusal says why";
  }
  // Nothing was created on the way.
  EXPECT_FALSE(std::filesystem::exists(writable));
  EXPECT_FALSE(std::filesystem::exists(missing_dir));
}

TEST(HostPaths, DrivePathsMapThroughTheDriveTable) {
  // The default table maps Z: to the root.
  EXPECT_EQ(host::NativePath("Z:\\tmp\\a b.wav").value_or("?"), "/tmp/a b.wav");
  // A path that is already native passes through unchanged. The "?" default turns an empty result
  // into a readable mismatch instead of an exception.
  EXPECT_EQ(host::NativePath("/tmp/a.wav").value_or("?"), "/tmp/a.wav");
  // ORVIK_DRIVES can supply a different drive table, in which Q: might exist, so the unmapped case
  // is tested only without it.
  if (!getenv("ORVIK_DRIVES")) {
    EXPECT_FALSE(host::NativePath("Q:\\music\\a.mp3"));
  }
}

// Opens `path` with `source`'s range and fades (when any) and reads the route back.
host::OpenedRoute OpenAndDescribe(IOrvikDsPlayer* player, host::SourceSettings source,
                                  const host::DestinationSettings& destination) {
  // Uses EXPECT because a fatal assertion needs a function that returns void. After a failure the
  // caller gets whatever was filled in, and its own checks fail too.
  host::OpenedRoute route;
  EXPECT_EQ(host::OpenFile(player, source, destination), S_OK) << source.path;
  EXPECT_EQ(host::DescribeOpenedRoute(player, &route), S_OK) << source.path;
  return route;
}

// One player opens three sources in turn, and each description must reflect the latest one. The
// PCM source, the same source with fades, and the MP3 cover a plain route, a route with the
// envelope and a route with a decoder.
TEST_F(HostApiTest, DescribesTheRouteThePlayerOpened) {
  host::Component component;
  std::string error;
  ASSERT_EQ(host::LoadComponent(&component, &error), S_OK) << error;
  ComPtr<IOrvikDsPlayer> player;
  ASSERT_EQ(component.CreatePlayer(&player), S_OK);
  ComPtr<ICsManager> manager = host::CreateRendererManager("null");
  ASSERT_EQ(player->SetDsPlayerCsManager(IID_ICsManager, manager.get()), S_OK);
  host::OpenedRoute route;
  // A player with a manager but no open source has no route to describe. The route object is
  // reused later, so this failure must not matter to it.
  EXPECT_EQ(host::DescribeOpenedRoute(player.get(), &route), E_UNEXPECTED) << "nothing is open yet";
  EXPECT_EQ(host::DescribeOpenedRoute(player.get(), nullptr), E_POINTER);
  EXPECT_EQ(host::DescribeOpenedRoute(nullptr, &route), E_POINTER);

  WaveRecipe tone;
  tone.sample_rate = 22050;
  tone.channels = 1;
  // 22050 frames at 22050 Hz make one second, which leaves room for the 0 to 1000 ms range used
  // further down.
  tone.frames = 22050;
  const std::string wave = FixturePath("route-tone.wav");
  ASSERT_TRUE(WriteBytes(wave, MakeWaveFile(tone)));
  Mp3Recipe mp3_recipe;
  mp3_recipe.tone.frames = 44100;
  const std::string mp3 = FixturePath("route-tone.mp3");
  ASSERT_TRUE(WriteBytes(mp3, MakeMp3(mp3_recipe).bytes));

  host::DestinationSettings native;
  native.output_kind = DSPLAYER_OUTPUT_KIND_NATIVE;
  host::SourceSettings source;
  source.path = wave;
  route = OpenAndDescribe(player.get(), source, native);
  EXPECT_EQ(route.stream.encoding, host::StreamEncoding::kPcm);
  EXPECT_EQ(route.stream.sample_rate, 22050);
  EXPECT_EQ(route.stream.channels, 1);
  EXPECT_EQ(route.output.bits_per_sample, 16);
  // No fade was set, so the route must not contain the envelope.
  EXPECT_FALSE(route.has_fade_step);

  // Fades put the envelope in the route.
  source.start_ms = 0;
  source.stop_ms = 1000;
  source.fade_in_ms = 100;
  // The default destination is used here, so the native output kind is not what brings the fade
  // step in.
  route = OpenAndDescribe(player.get(), source, {});
  EXPECT_TRUE(route.has_fade_step);
  EXPECT_EQ(route.stream.encoding, host::StreamEncoding::kPcm);

  // The source's stream is the coded one, the renderer's the decoded one.
  source = host::SourceSettings();
  // Starting from fresh settings drops the range and the fade, which would otherwise carry over to
  // the MP3.
  source.path = mp3;
  route = OpenAndDescribe(player.get(), source, native);
  EXPECT_EQ(route.stream.encoding, host::StreamEncoding::kMpegAudio);
  EXPECT_EQ(route.stream.sample_rate, 44100);
  EXPECT_EQ(route.output.encoding, host::StreamEncoding::kPcm);
  EXPECT_EQ(route.output.channels, 2);
}

// Returns -12345 when the property is absent and -54321 when it has another type, so a failed
// comparison shows which of the two happened. Tests must not use either number as a real value.
LONG LongOf(MediaBag* bag, LONG id) {
  VARIANT v;
  // The variant is not initialised here, so it may be read and cleared only after a successful
  // call.
  if (FAILED(bag->GetProperty(id, &v))) return -12345;
  const LONG value = v.vt == VT_I4 ? v.lVal : -54321;
  VariantClear(&v);
  return value;
}

// Keeps absent and empty apart: a missing property gives "<absent>", an empty string gives an
// empty result. A value of another type also comes back empty.
std::wstring StringOf(MediaBag* bag, LONG id) {
  VARIANT v;
  if (FAILED(bag->GetProperty(id, &v))) return L"<absent>";
  // The text is copied out, by its stored length, before VariantClear frees the BSTR.
  std::wstring value = v.vt == VT_BSTR && v.bstrVal ? std::wstring(v.bstrVal, SysStringLen(v.bstrVal)) : L"";
  VariantClear(&v);
  return value;
}

// Optional settings that are not given must be absent from the bag, not zero. The fades are the
// exception: setting one writes both, so a fade out of 300 alone gives the times 0 and 300, and a
// fade in of 250 alone gives 250 and 0.
TEST(HostBags, SourceSettingsBecomeTheIdsThePlayerReads) {
  // Must equal the value LongOf returns for a missing property.
  constexpr LONG kAbsent = -12345;
  struct Case {
    const char* what;
    host::SourceSettings settings;
    LONG start, stop, time1, time2;
  } cases[] = {
      {"path only", {"/music/a b.mp3", {}, {}, {}, {}, {}}, kAbsent, kAbsent, kAbsent, kAbsent},
      {"range", {"/m.wav", {}, 1000, 5000, {}, {}}, 1000, 5000, kAbsent, kAbsent},
      {"range and fades", {"/m.wav", {}, 1000, 5000, 200, 300}, 1000, 5000, 200, 300},
      // The envelope is inserted only when the first time is set.
      {"fade out alone", {"/m.wav", {}, 0, 900, {}, 300}, 0, 900, 0, 300},
      {"fade in alone", {"/m.wav", {}, 0, 900, 250, {}}, 0, 900, 250, 0},
  };
  for (const Case& c : cases) {
    ComPtr<MediaBag> bag;
    ASSERT_EQ(host::MakeSourceBag(c.settings, &bag), S_OK) << c.what;
    EXPECT_EQ(StringOf(bag.get(), PROPID_PATH), orvik::platform::Utf8ToWide(c.settings.path)) << c.what;
    // No row sets a cookie, and an unset cookie is left out of the bag instead of being stored as
    // an empty string.
    EXPECT_EQ(StringOf(bag.get(), PROPID_COOKIE), L"<absent>") << c.what;
    EXPECT_EQ(LongOf(bag.get(), PROPID_START_TIME), c.start) << c.what;
    EXPECT_EQ(LongOf(bag.get(), PROPID_STOP_TIME), c.stop) << c.what;
    EXPECT_EQ(LongOf(bag.get(), PROPID_ENVELOPE_TIME1), c.time1) << c.what;
    EXPECT_EQ(LongOf(bag.get(), PROPID_ENVELOPE_TIME2), c.time2) << c.what;
  }
  host::SourceSettings with_cookie;
  with_cookie.path = "/m.wav";
  with_cookie.cookie = "caf\xc3\xa9";
  ComPtr<MediaBag> bag;
  ASSERT_EQ(host::MakeSourceBag(with_cookie, &bag), S_OK);
  EXPECT_EQ(StringOf(bag.get(), PROPID_COOKIE), L"caf\u00e9");
  // A source without a path is refused, and the bag from the previous call must not remain in the
  // pointer.
  EXPECT_EQ(host::MakeSourceBag(host::SourceSettings{}, &bag), E_INVALIDARG);
  EXPECT_FALSE(bag);

  host::DestinationSettings destination;
  destination.output_kind = DSPLAYER_OUTPUT_KIND_NATIVE;
  destination.sample_rate = 48000;
  ASSERT_EQ(host::MakeDestinationBag(destination, &bag), S_OK);
  EXPECT_EQ(LongOf(bag.get(), PROPID_OUTPUT_KIND), DSPLAYER_OUTPUT_KIND_NATIVE);
  EXPECT_EQ(LongOf(bag.get(), PROPID_SAMPLE_RATE), 48000);
  // The destination sets just the kind and the sample rate, so the other format properties stay
  // absent and impose nothing.
  EXPECT_EQ(LongOf(bag.get(), PROPID_CHANNELS), kAbsent);
  EXPECT_EQ(LongOf(bag.get(), PROPID_BITS_PER_SAMPLE), kAbsent);
}

// A message-only window whose procedure counts the messages it is sent.
class CountingWindow {
 public:
  CountingWindow() {
    static std::atomic<int> n{0};
    // The counter gives every instance its own class name, since registering the same name twice
    // fails.
    name_ = L"OrvikHostPumpTest" + std::to_wstring(n++);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &CountingWindow::Proc;
    wc.lpszClassName = name_.c_str();
    // A failed registration leaves the handle null, which the test checks before it posts
    // anything.
    if (RegisterClassExW(&wc)) {
      hwnd_ = CreateWindowExW(0, name_.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    }
  }
  ~CountingWindow() {
    // The window goes first because a class cannot be unregistered while a window of it exists.
    if (hwnd_) DestroyWindow(hwnd_);
    UnregisterClassW(name_.c_str(), nullptr);
  }
  HWND hwnd() const { return hwnd_; }
  static int count() { return count_; }
  static void reset() { count_ = 0; }

 private:
  static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // Only WM_APP is counted. The messages sent while a window is created or destroyed go to the
    // default procedure and do not disturb the count.
    if (msg == WM_APP) {
      ++count_;
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  // Shared by all instances, because the window procedure is static and has no object to count in.
  // A test calls reset() before it relies on the number.
  static inline int count_ = 0;  // the test thread's own window: touched only there
  std::wstring name_;
  HWND hwnd_ = nullptr;
};

TEST(HostMessagePump, DispatchesUntilDoneOrTimeout) {
  CountingWindow window;
  ASSERT_NE(window.hwnd(), nullptr);
  CountingWindow::reset();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(PostMessageW(window.hwnd(), WM_APP, 0, 0));
  // Stops as soon as done() is satisfied, leaving the rest queued.
  EXPECT_TRUE(host::PumpMessagesUntil([] { return CountingWindow::count() == 2; }, std::chrono::seconds(20)));
  // Three messages were posted and the condition held after the second, so exactly one is left for
  // the next call, which returns the number it dispatched.
  EXPECT_EQ(CountingWindow::count(), 2);
  EXPECT_EQ(host::PumpPendingMessages(), 1);
  EXPECT_EQ(CountingWindow::count(), 3);
  // With the queue empty the call returns at once and does not wait for a message.
  EXPECT_EQ(host::PumpPendingMessages(), 0);

  // Nothing comes: the pump gives up at its limit.
  EXPECT_FALSE(host::PumpMessagesUntil([] { return false; }, std::chrono::milliseconds(30)));
  // Without a condition the pump can end only at its limit, and a limit of zero is allowed.
  EXPECT_FALSE(host::PumpMessagesUntil(nullptr, std::chrono::milliseconds(0)));

  // A flag set by another thread, with no message at all, is seen.
  std::atomic<bool> flag{false};
  std::thread setter([&] {
    // The delay lets the pump start waiting first, so it has to look at the condition again with
    // no message to wake it.
    Sleep(50);
    flag = true;
  });
  // The 20 seconds are a ceiling for a slow machine; the pump should return soon after the flag is
  // set.
  EXPECT_TRUE(host::PumpMessagesUntil([&] { return flag.load(); }, std::chrono::seconds(20)));
  // The thread writes to a local variable, so it has to finish before that goes out of scope.
  setter.join();
}

TEST(HostMessagePump, QuitEndsThePumpAndStaysForTheOuterLoop) {
  PostQuitMessage(3);
  // The condition never holds and the limit is long, so it is the quit message that ends this
  // pump.
  EXPECT_FALSE(host::PumpMessagesUntil([] { return false; }, std::chrono::seconds(20)));
  MSG msg;
  // The pump must leave WM_QUIT, with its exit code 3, for the loop around it. Taking it off here
  // also keeps it away from later tests that pump on this thread.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 3u);
}

// A known code gives its name and eight hex digits, padded with zeros as S_OK shows. A code
// without a name gives the digits alone.
TEST(HostStatusText, NamesTheCodesAHostMeets) {
  struct Case {
    HRESULT hr;
    const char* text;
  } cases[] = {
      {DSPLAYER_E_FILENOTFOUND, "DSPLAYER_E_FILENOTFOUND 0x80040402"},
      {DSPLAYER_E_NORANGE, "DSPLAYER_E_NORANGE 0x8004040F"},
      {S_OK, "S_OK 0x00000000"},
      {E_POINTER, "E_POINTER 0x80004003"},
      {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG 0x80040154"},
      {VFW_E_CANNOT_RENDER, "VFW_E_CANNOT_RENDER 0x80040218"},
      {OrvikHr(0x8004ABCDu), "0x8004ABCD"},
  };
  for (const Case& c : cases) EXPECT_EQ(host::StatusText(c.hr), c.text);
}

// One play as the example host does it: a range with fades from a WAVE, to a WAV file, with the
// events delivered on this thread while it pumps.
TEST_F(HostApiTest, PlaysARangeInWindowModeWithEventsOnThePumpingThread) {
  WaveRecipe tone;
  tone.sample_rate = 22050;
  tone.channels = 1;
  tone.frames = 22050;  // 1 s
  const std::string input = FixturePath("host-tone.wav");
  ASSERT_TRUE(WriteBytes(input, MakeWaveFile(tone)));
  const std::string output = FixturePath("host-out.wav");
  // An old output file would let the checks at the end pass on samples this play did not write.
  std::filesystem::remove(output);

  host::Component component;
  std::string error;
  ASSERT_EQ(host::LoadComponent(&component, &error), S_OK) << error;
  ComPtr<IOrvikDsPlayer> player;
  ASSERT_EQ(component.CreatePlayer(&player), S_OK);
  struct Seen {
    host::PlayerEvent event;
    DWORD thread;
  };
  std::vector<Seen> seen;
  std::atomic<bool> finished{false};
  ComPtr<IOrvikDsPlayerCallback> callback = host::CreateEventCallback([&](const host::PlayerEvent& e) {
    // The vector has no lock. It relies on the events arriving on the pumping thread, which the
    // recorded thread id confirms below.
    seen.push_back({e, GetCurrentThreadId()});
    if (e.event == DSPE_COMPLETE) finished = true;
  });
  ComPtr<ICsManager> manager = host::CreateRendererManager("wav:" + output);
  ASSERT_EQ(player->SetDsPlayerCsManager(IID_ICsManager, manager.get()), S_OK);
  ASSERT_EQ(player->SetPlayerCallback(IID_IOrvikDsPlayerCallback, callback.get()), S_OK);

  host::SourceSettings source;
  source.path = input;
  source.cookie = "take 1";
  // 250 to 750 ms is half a second, 11025 frames at 22050 Hz. Each 100 ms fade covers 2205 of
  // them, which leaves the frames from 2205 to 8820 at full level.
  source.start_ms = 250;
  source.stop_ms = 750;
  source.fade_in_ms = 100;
  source.fade_out_ms = 100;
  ASSERT_EQ(host::OpenFile(player.get(), source), S_OK);
  ComPtr<IDsPlayerControl> control;
  ASSERT_EQ(player->QueryInterface(IID_IDsPlayerControl, control.put_void()), S_OK);
  ASSERT_EQ(control->Play(), S_OK);
  // The events come through this thread's message queue, so the completion would not be seen
  // without pumping. The limit stops a stuck play from hanging the test.
  ASSERT_TRUE(host::PumpMessagesUntil([&] { return finished.load(); }, std::chrono::seconds(30)));
  // The handler refers to local variables, so it is detached while they still exist.
  ASSERT_EQ(player->SetPlayerCallback(IID_IOrvikDsPlayerCallback, nullptr), S_OK);
  control.reset();
  // Both references to the player are dropped before the output file is read back.
  player.reset();

  // Completion is the one event expected: opening and starting must not report anything to the
  // callback.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event.event, DSPE_COMPLETE);
  EXPECT_EQ(seen[0].event.state, DSPS_STOPPED);
  EXPECT_EQ(seen[0].event.cookie, "take 1");
  EXPECT_EQ(seen[0].thread, GetCurrentThreadId());
  // Half a second of the tone, and the fade in starts from silence.
  const std::vector<uint8_t> written = ReadBytes(output);
  // A plain PCM WAVE header takes 44 bytes: 12 for RIFF, 24 for the format chunk and 8 for the
  // data chunk's head. The samples begin after it, so a shorter file has to stop the test here.
  ASSERT_GT(written.size(), 44u);
  const std::vector<uint8_t> samples(written.begin() + 44, written.end());
  // The samples are 16-bit mono, so two bytes make one. The tolerance is 441 samples, or 20 ms.
  EXPECT_NEAR(static_cast<double>(samples.size()) / 2, 11025, 22050 * 0.02);
  // The first 220 samples are about 10 ms, well inside the 100 ms fade in, where the level has
  // reached roughly a tenth. Samples 4000 to 6000 lie between the two fades, so the opening must
  // be under 0.3 of their level.
  const std::vector<uint8_t> first(samples.begin(), samples.begin() + 2 * 220);
  const std::vector<uint8_t> middle(samples.begin() + 2 * 4000, samples.begin() + 2 * 6000);
  EXPECT_LT(ChannelRms(first, 16, false, 1, 0), ChannelRms(middle, 16, false, 1, 0) * 0.3);
}

}  // namespace
}  // namespace orvik::test
