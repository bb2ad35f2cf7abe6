// Property identifiers: the LONG keys of the two IQuenCsMedia bags handed to OpenDsPlayer, and
// the same set as a table (bag, VARIANT type the player reads, fixed default). The player only
// reads properties; a failing GetProperty counts as absence.
#pragma once

#include <array>

#include "orvik/platform/com/automation.h"

// Source bag (what to play).
inline constexpr LONG PROPID_PATH = 500;              // VT_BSTR; required: opening fails without it
inline constexpr LONG PROPID_COOKIE = 11114;          // VT_BSTR; absent: previous cookie stays
inline constexpr LONG PROPID_START_TIME = 11131;      // VT_I4 ms; absent or -1: no start position
inline constexpr LONG PROPID_STOP_TIME = 11132;       // VT_I4 ms; absent or -1: no stop position
inline constexpr LONG PROPID_ENVELOPE_TIME1 = 11230;  // VT_I4 ms; absent: no envelope filter
inline constexpr LONG PROPID_ENVELOPE_TIME2 = 11232;  // VT_I4 ms; absent: 0
// Destination bag (how the output is produced).
inline constexpr LONG PROPID_OUTPUT_KIND = 11112;          // VT_I4; absent: as DSPLAYER_OUTPUT_KIND_NATIVE
inline constexpr LONG PROPID_CHANNELS = 130;               // VT_I4; absent: source's count, else 2
inline constexpr LONG PROPID_BITS_PER_SAMPLE = 113;        // VT_I4; absent: from source, capped by max
inline constexpr LONG PROPID_MAX_BITS_PER_SAMPLE = 11207;  // VT_I4; absent: 16
inline constexpr LONG PROPID_SAMPLE_RATE = 114;            // VT_I4 Hz; absent: from source, else 44100

// PROPID_OUTPUT_KIND value that keeps the source's native output (no forced format converter).
inline constexpr LONG DSPLAYER_OUTPUT_KIND_NATIVE = 3;
// PROPID_START_TIME / PROPID_STOP_TIME value that means "not set", the same as absence.
inline constexpr LONG DSPLAYER_TIME_NONE = -1;

namespace orvik {

enum class PropertyBag { kSource, kDestination };

struct PropertyInfo {
  LONG id;
  const char* name;
  PropertyBag bag;
  VARTYPE type;  // the VARIANT member the player reads: VT_BSTR -> bstrVal, VT_I4 -> lVal
  bool has_fixed_default;
  LONG fixed_default;  // meaningful only when has_fixed_default; other defaults depend on the source
};

inline constexpr std::array<PropertyInfo, 11> kPropertyTable = {{
    {PROPID_PATH, "PROPID_PATH", PropertyBag::kSource, VT_BSTR, false, 0},
    {PROPID_COOKIE, "PROPID_COOKIE", PropertyBag::kSource, VT_BSTR, false, 0},
    {PROPID_START_TIME, "PROPID_START_TIME", PropertyBag::kSource, VT_I4, true, DSPLAYER_TIME_NONE},
    {PROPID_STOP_TIME, "PROPID_STOP_TIME", PropertyBag::kSource, VT_I4, true, DSPLAYER_TIME_NONE},
    {PROPID_ENVELOPE_TIME1, "PROPID_ENVELOPE_TIME1", PropertyBag::kSource, VT_I4, false, 0},
    {PROPID_ENVELOPE_TIME2, "PROPID_ENVELOPE_TIME2", PropertyBag::kSource, VT_I4, true, 0},
    {PROPID_OUTPUT_KIND, "PROPID_OUTPUT_KIND", PropertyBag::kDestination, VT_I4, true, DSPLAYER_OUTPUT_KIND_NATIVE},
    {PROPID_CHANNELS, "PROPID_CHANNELS", PropertyBag::kDestination, VT_I4, false, 0},
    {PROPID_BITS_PER_SAMPLE, "PROPID_BITS_PER_SAMPLE", PropertyBag::kDestination, VT_I4, false, 0},
    {PROPID_MAX_BITS_PER_SAMPLE, "PROPID_MAX_BITS_PER_SAMPLE", PropertyBag::kDestination, VT_I4, true, 16},
    {PROPID_SAMPLE_RATE, "PROPID_SAMPLE_RATE", PropertyBag::kDestination, VT_I4, false, 0},
}};

// The table entry for id, or nullptr for an id the component does not use.
constexpr const PropertyInfo* FindProperty(LONG id) {
  for (const PropertyInfo& info : kPropertyTable) {
    if (info.id == id) return &info;
  }
  return nullptr;
}

}  // namespace orvik
