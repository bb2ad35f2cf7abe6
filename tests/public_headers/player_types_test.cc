// States, events, status codes and property ids: exact values, 32-bit widths, names for messages.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "orvik/orvik.h"

namespace {

// Pins the numbers, names and types that the player's public headers expose, mostly by tables of
// literal values, so that a changed constant fails here instead of in a program built against the
// old one. The status, state and event tests send values through the ToString helpers and compare
// the text. The property tests look ids up with FindProperty and check the entries against
// kPropertyTable. The tests share no state and can run in any order.
static_assert(sizeof(DsPlayerState) == 4 && sizeof(DsPlayerEvent) == 4, "interface longs are 32 bits");

TEST(PublicPlayerTypes, StatusCodesHaveTheirValuesAndNames) {
  struct Case {
    HRESULT hr;
    uint32_t value;
    const char* name;
  };
  const Case cases[] = {
      {DSPLAYER_E_NOTSUPPORTED, 0x80040400u, "DSPLAYER_E_NOTSUPPORTED"},
      {DSPLAYER_E_FILENOTFOUND, 0x80040402u, "DSPLAYER_E_FILENOTFOUND"},
      {DSPLAYER_E_ACCESSDENIED, 0x8004040Eu, "DSPLAYER_E_ACCESSDENIED"},
      {DSPLAYER_E_NORANGE, 0x8004040Fu, "DSPLAYER_E_NORANGE"},
      {DSPLAYER_E_UNPLAYABLE, 0x80041400u, "DSPLAYER_E_UNPLAYABLE"},
  };
  for (const Case& c : cases) {
    // HRESULT is signed, so these codes are negative numbers; the cast lets them be compared with
    // the unsigned hex literals.
    EXPECT_EQ(static_cast<uint32_t>(c.hr), c.value) << c.name;
    EXPECT_TRUE(FAILED(c.hr)) << c.name;
    EXPECT_EQ(DsPlayerStatusToString(c.hr), c.name);
  }
}

TEST(PublicPlayerTypes, StatusNamesCoverPassedOnCodesAndShowOthersInHex) {
  EXPECT_EQ(DsPlayerStatusToString(S_OK), "S_OK");
  EXPECT_EQ(DsPlayerStatusToString(E_UNEXPECTED), "E_UNEXPECTED");
  EXPECT_EQ(DsPlayerStatusToString(E_POINTER), "E_POINTER");
  EXPECT_EQ(DsPlayerStatusToString(orvik::MediaBag::kNotFound), "HRESULT_FROM_WIN32(ERROR_NOT_FOUND)");
  // 0x80040401 lies between two named codes, 0x80040400 and 0x80040402, so this shows that names
  // are given for exact matches and not for a range.
  EXPECT_EQ(DsPlayerStatusToString(OrvikHr(0x80040401u)), "0x80040401");
  // A success code other than S_OK has no name either, and small values are padded to eight
  // digits.
  EXPECT_EQ(DsPlayerStatusToString(OrvikHr(0x00000002u)), "0x00000002");
}

TEST(PublicPlayerTypes, StateAndEventNames) {
  struct Case {
    LONG value;
    const char* state;
    const char* event;
  };
  // States and events are numbered independently: 5 is DSPS_REWIND as a state but DSPE_ERROR as an
  // event. A number without a name is printed in signed decimal, as the row for -1 shows.
  const Case cases[] = {
      {0, "DSPS_?(0)", "DSPE_?(0)"},
      {1, "DSPS_PLAYING", "DSPE_?(1)"},
      {2, "DSPS_STOPPED", "DSPE_?(2)"},
      {3, "DSPS_PAUSED", "DSPE_?(3)"},
      {4, "DSPS_FASTFORWARD", "DSPE_?(4)"},
      {5, "DSPS_REWIND", "DSPE_ERROR"},
      {6, "DSPS_?(6)", "DSPE_GRAPH_EVENT_F01"},
      {7, "DSPS_?(7)", "DSPE_GRAPH_EVENT_F02"},
      {8, "DSPS_?(8)", "DSPE_COMPLETE"},
      {9, "DSPS_?(9)", "DSPE_?(9)"},
      {10, "DSPS_?(10)", "DSPE_REWIND_AT_START"},
      {-1, "DSPS_?(-1)", "DSPE_?(-1)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DsPlayerStateToString(c.value), c.state);
    EXPECT_EQ(DsPlayerEventToString(c.value), c.event);
  }
  // The enumerators themselves carry the published numbers.
  EXPECT_EQ(DsPlayerStateToString(DSPS_REWIND), "DSPS_REWIND");
  EXPECT_EQ(DsPlayerEventToString(DSPE_REWIND_AT_START), "DSPE_REWIND_AT_START");
}

TEST(PublicProperties, TableHoldsEveryPublishedId) {
  using orvik::PropertyBag;
  struct Case {
    LONG id;
    const char* name;
    PropertyBag bag;
    VARTYPE type;
  };
  const Case cases[] = {
      {500, "PROPID_PATH", PropertyBag::kSource, VT_BSTR},
      {11114, "PROPID_COOKIE", PropertyBag::kSource, VT_BSTR},
      {11131, "PROPID_START_TIME", PropertyBag::kSource, VT_I4},
      {11132, "PROPID_STOP_TIME", PropertyBag::kSource, VT_I4},
      {11230, "PROPID_ENVELOPE_TIME1", PropertyBag::kSource, VT_I4},
      {11232, "PROPID_ENVELOPE_TIME2", PropertyBag::kSource, VT_I4},
      {11112, "PROPID_OUTPUT_KIND", PropertyBag::kDestination, VT_I4},
      {130, "PROPID_CHANNELS", PropertyBag::kDestination, VT_I4},
      {113, "PROPID_BITS_PER_SAMPLE", PropertyBag::kDestination, VT_I4},
      {11207, "PROPID_MAX_BITS_PER_SAMPLE", PropertyBag::kDestination, VT_I4},
      {114, "PROPID_SAMPLE_RATE", PropertyBag::kDestination, VT_I4},
  };
  // The ids above are distinct, so equal sizes plus a successful lookup of each one prove that the
  // table has no extra entry. A property added to the table needs a row here too.
  ASSERT_EQ(std::size(cases), orvik::kPropertyTable.size());
  for (const Case& c : cases) {
    const orvik::PropertyInfo* info = orvik::FindProperty(c.id);
    ASSERT_NE(info, nullptr) << c.name;
    EXPECT_STREQ(info->name, c.name);
    EXPECT_EQ(info->bag, c.bag) << c.name;
    EXPECT_EQ(info->type, c.type) << c.name;
  }
  // The named constants are the same numbers.
  EXPECT_EQ(PROPID_PATH, 500);
  EXPECT_EQ(PROPID_COOKIE, 11114);
  EXPECT_EQ(PROPID_OUTPUT_KIND, 11112);
  EXPECT_EQ(PROPID_MAX_BITS_PER_SAMPLE, 11207);
  EXPECT_EQ(PROPID_SAMPLE_RATE, 114);
  EXPECT_EQ(orvik::FindProperty(0), nullptr);
  // 11231 falls in the gap between 11230 and 11232; a lookup must give null there, not a
  // neighbour.
  EXPECT_EQ(orvik::FindProperty(11231), nullptr);
}

TEST(PublicProperties, FixedDefaultsMatchTheAbsentCase) {
  struct Case {
    LONG id;
    LONG fixed_default;
  };
  const Case cases[] = {
      {PROPID_START_TIME, -1}, {PROPID_STOP_TIME, -1},           {PROPID_ENVELOPE_TIME2, 0},
      {PROPID_OUTPUT_KIND, 3}, {PROPID_MAX_BITS_PER_SAMPLE, 16},
  };
  // Remembers the five ids checked here, so that the loop over the whole table can demand
  // has_fixed_default to be false for the others.
  std::set<LONG> with_default;
  for (const Case& c : cases) {
    const orvik::PropertyInfo* info = orvik::FindProperty(c.id);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->has_fixed_default) << info->name;
    EXPECT_EQ(info->fixed_default, c.fixed_default) << info->name;
    with_default.insert(c.id);
  }
  // Every other default depends on the source (or the property is required), so none is claimed.
  for (const orvik::PropertyInfo& info : orvik::kPropertyTable) {
    if (!with_default.count(info.id)) {
      EXPECT_FALSE(info.has_fixed_default) << info.name;
    }
  }
  // Ties the named constants to the literal 3 and -1 used in the rows for the output kind and the
  // start and stop times.
  EXPECT_EQ(DSPLAYER_OUTPUT_KIND_NATIVE, 3);
  EXPECT_EQ(DSPLAYER_TIME_NONE, -1);
}

}  // namespace
