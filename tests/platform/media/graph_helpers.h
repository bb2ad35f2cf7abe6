// Small helpers the media tests share: the shared test graph (with its control interfaces and
// event draining) and fixture files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvik/platform/com/runtime.h"
#include "orvik/platform/media/interfaces.h"
#include "orvik/platform/media/system_filters.h"
#include "orvik/test/capture_renderer.h"
#include "orvik/test/test_graph.h"
#include "orvik/test/wave_fixture.h"

namespace orvik::test {

using Graph = TestGraph;

inline std::wstring Wide(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

// Writes a tone fixture and returns its path.
inline std::string WriteTone(const std::string& name, const WaveRecipe& tone) {
  std::string path = FixturePath(name);
  EXPECT_TRUE(WriteBytes(path, MakeWaveFile(tone)));
  return path;
}

inline REFERENCE_TIME Ms(LONGLONG ms) {
  return ms * 10000;
}

}  // namespace orvik::test
