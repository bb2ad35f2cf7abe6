/*
 * Checks how CreateAudioOutput turns a name, or ORVIK_AUDIO_OUTPUT when the name leaves the choice
 * open, into a backend. ScopedSetting pins that variable where a result depends on it, so the
 * environment the suite runs in does not matter. The chosen string carries the backend's name on
 * success and an explanation on refusal. The tests create and query outputs but do not open them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "orvik/platform/audio/audio_output.h"

namespace orvik::audio {
namespace {

// Sets ORVIK_AUDIO_OUTPUT for one test and puts the old value back.
class ScopedSetting {
 public:
  explicit ScopedSetting(const char* value) {
    // Copied before setenv, which may invalidate the pointer getenv returned. An unset variable
    // leaves old_ without a value, so the destructor unsets it again rather than storing an empty
    // one.
    if (const char* old = std::getenv("ORVIK_AUDIO_OUTPUT")) old_ = old;
    if (value) {
      setenv("ORVIK_AUDIO_OUTPUT", value, 1);
    } else {
      unsetenv("ORVIK_AUDIO_OUTPUT");
    }
  }
  ~ScopedSetting() {
    if (old_) {
      setenv("ORVIK_AUDIO_OUTPUT", old_->c_str(), 1);
    } else {
      unsetenv("ORVIK_AUDIO_OUTPUT");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(AudioOutputFactoryTest, NamesChooseTheirBackend) {
  struct Case {
    const char* name;
    const char* setting;  // ORVIK_AUDIO_OUTPUT while creating
    std::string describe;
    bool clocked;
  };
  const Case cases[] = {
      {"null", nullptr, "null", true},
      {"wav:/tmp/x.wav", nullptr, "wav:/tmp/x.wav", false},
      {"fail:10", nullptr, "fail:10", true},
      {"", "null", "null", true},                     // the setting decides
      {"", "wav:/dev/null", "wav:/dev/null", false},  // the setting decides
      {"null", "wav:/dev/null", "null", true},        // an explicit name wins over the setting
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.name) + " / " + (tc.setting ? tc.setting : "(unset)"));
    // Destroyed at the end of each round, so one case's setting does not reach the next.
    ScopedSetting setting(tc.setting);
    std::string chosen;
    auto out = CreateAudioOutput(tc.name, &chosen);
    ASSERT_NE(out, nullptr) << chosen;
    EXPECT_EQ(out->Describe(), tc.describe);
    EXPECT_EQ(chosen, tc.describe);
    EXPECT_EQ(out->IsClocked(), tc.clocked);
  }
}

TEST(AudioOutputFactoryTest, WithoutSettingTheDefaultIsAlsaOrItsFallback) {
  ScopedSetting setting(nullptr);
  std::string chosen;
  auto out = CreateAudioOutput("", &chosen);
  ASSERT_NE(out, nullptr);
  // rfind with position 0 tests for a prefix, which leaves the rest of the fallback text free to
  // vary.
  EXPECT_TRUE(chosen == "alsa:default" || chosen.rfind("null (fallback: alsa:default", 0) == 0) << chosen;
  // A chosen pointer is optional.
  EXPECT_NE(CreateAudioOutput("null", nullptr), nullptr);
}

TEST(AudioOutputFactoryTest, MalformedNamesAreRefusedWithAReason) {
  for (const char* name : {"wav:", "fail:", "fail:x", "fail:-1", "fail:12a", "speaker", "nul", "ALSA"}) {
    std::string chosen;
    EXPECT_EQ(CreateAudioOutput(name, &chosen), nullptr) << name;
    // A refusal returns null but still fills chosen, which must quote the rejected name.
    EXPECT_NE(chosen.find(name), std::string::npos) << name << ": " << chosen;
  }
}

}  // namespace
}  // namespace orvik::audio
