/*
 * Checks how the four bytes of an MPEG audio frame header turn into a format code and stream
 * figures, and which input is refused. The table-driven test decodes each header, then reads the
 * results back through the two getters. The later tests feed single faults, trailing data and a
 * second header to the same kind of object, where a successful Decode must come before its fields
 * mean anything.
 */
#include "analysis/mpeg_audio_header.h"

#include <gtest/gtest.h>

#include <array>

namespace {

struct DecodeCase {
  const char* name;
  std::array<BYTE, 4> header;
  LONG formatCode;
  LONG sampleRate;
  LONG bitRate;
  LONG channels;
  LONG modeCode;
};

class MpegAudioHeaderDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(MpegAudioHeaderDecode, FillsFieldsAndInfo) {
  const DecodeCase& c = GetParam();
  MpegAudioHeader h;
  ASSERT_EQ(h.Decode(c.header.data(), 4), S_OK);
  // The -1 here and in info below matches no expected value, so an output left unwritten fails
  // even where 0 is expected.
  LONG code = -1;
  ASSERT_EQ(h.GetFormatCode(&code), S_OK);
  EXPECT_EQ(code, c.formatCode);
  MpegAudioInfo info{-1, -1, -1, -1, -1};
  ASSERT_EQ(h.GetAudioInfo(&info), S_OK);
  EXPECT_EQ(info.lSampleRate, c.sampleRate);
  EXPECT_EQ(info.lReserved, 0);
  EXPECT_EQ(info.lChannels, c.channels);
  EXPECT_EQ(info.lChannelMode, c.modeCode);
  EXPECT_EQ(info.lBitRate, c.bitRate);
}

// Worked row: in FF FB 90 64, 0xFB holds version bits 11 and layer bits 01, MPEG-1 Layer III. 0x90
// holds bit-rate index 9 (128000) and rate index 0 (44100). The top two bits of 0x64 are 01, joint
// stereo, expected as mode code 4; 00, 10 and 11 give 2, 3 and 1.
INSTANTIATE_TEST_SUITE_P(
    Headers, MpegAudioHeaderDecode,
    testing::Values(
        DecodeCase{"Mpeg1Layer3_128k_44100_Joint", {0xFF, 0xFB, 0x90, 0x64}, 0x01070107, 44100, 128000, 2, 4},
        DecodeCase{"Mpeg1Layer3Protected", {0xFF, 0xFA, 0x90, 0x64}, 0x01070107, 44100, 128000, 2, 4},
        DecodeCase{"Mpeg2Layer3Protected", {0xFF, 0xF3, 0x90, 0x64}, 0x01070109, 22050, 80000, 2, 4},
        DecodeCase{"Mpeg25Layer3", {0xFF, 0xE3, 0x90, 0x64}, 0x01070109, 11025, 80000, 2, 4},
        DecodeCase{"Mpeg25Layer3_8000", {0xFF, 0xE2, 0x18, 0xC0}, 0x01070109, 8000, 8000, 1, 1},
        // Reserved version value: no code, MPEG-1 Layer III bit rate, MPEG 2.5 sampling frequency.
        DecodeCase{"ReservedVersionLayer3", {0xFF, 0xEB, 0x90, 0x64}, 0, 11025, 128000, 2, 4},
        DecodeCase{"Mpeg1Layer1_448k_48000", {0xFF, 0xFF, 0xE4, 0x00}, 0x01070106, 48000, 448000, 2, 2},
        DecodeCase{"Mpeg1Layer2_320k_32000_Dual", {0xFF, 0xFD, 0xD8, 0x80}, 0x01070106, 32000, 320000, 2, 3},
        DecodeCase{"Mpeg1Layer3_320k", {0xFF, 0xFB, 0xE0, 0xC0}, 0x01070107, 44100, 320000, 1, 1},
        DecodeCase{"Mpeg2Layer1_144k_24000", {0xFF, 0xF7, 0x94, 0x00}, 0x01070108, 24000, 144000, 2, 2},
        DecodeCase{"Mpeg2Layer2_8k_16000", {0xFF, 0xF5, 0x18, 0x40}, 0x01070108, 16000, 8000, 2, 4},
        DecodeCase{"Mpeg25Layer2", {0xFF, 0xE4, 0xE0, 0x00}, 0x01070108, 11025, 160000, 2, 2},
        DecodeCase{"Mpeg25Layer1", {0xFF, 0xE6, 0x10, 0x00}, 0x01070108, 11025, 32000, 2, 2},
        DecodeCase{"FreeFormatIsAccepted", {0xFF, 0xFB, 0x00, 0x00}, 0x01070107, 44100, 0, 2, 2},
        DecodeCase{"BitRateIndex15IsAccepted", {0xFF, 0xFB, 0xF0, 0x00}, 0x01070107, 44100, 0, 2, 2}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(MpegAudioHeaderDecodeErrors, RejectsBadArgumentsSyncLayerAndRate) {
  MpegAudioHeader h;
  const BYTE good[4] = {0xFF, 0xFB, 0x90, 0x64};
  EXPECT_EQ(h.Decode(nullptr, 4), E_POINTER);
  EXPECT_EQ(h.Decode(good, 3), E_INVALIDARG);
  EXPECT_EQ(h.Decode(good, 0), E_INVALIDARG);

  // The sync is eleven set bits: all of byte 0 and the top three of byte 1. The first three rows
  // each clear one of them.
  const std::array<std::array<BYTE, 4>, 4> noSync = {
      {{0xFE, 0xFB, 0x90, 0x64}, {0xFF, 0xDB, 0x90, 0x64}, {0xFF, 0x7B, 0x90, 0x64}, {0x00, 0x00, 0x00, 0x00}}};
  for (const auto& bytes : noSync) EXPECT_EQ(h.Decode(bytes.data(), 4), E_FAIL) << int(bytes[1]);

  // Covers all four version values, each with the protection bit clear and set.
  for (BYTE b1 : {0xF8, 0xF9, 0xF0, 0xF1, 0xE0, 0xE1, 0xE8, 0xE9}) {
    const BYTE bytes[4] = {0xFF, b1, 0x90, 0x64};
    EXPECT_EQ(h.Decode(bytes, 4), E_FAIL) << "layer bits 00 in byte 1 " << int(b1);
  }
  for (BYTE b1 : {0xFB, 0xF3, 0xE3, 0xFD, 0xFF}) {
    const BYTE bytes[4] = {0xFF, b1, 0x9C, 0x64};  // sample-rate index 3
    EXPECT_EQ(h.Decode(bytes, 4), E_FAIL) << "rate index 3 in byte 1 " << int(b1);
  }
}

TEST(MpegAudioHeaderDecodeErrors, LongerDataIsReadOnlyForItsFirstFourBytes) {
  // Bytes 4 and 5 carry a second sync, for MPEG-2 Layer III, so reading past the first header
  // could change the format code.
  const BYTE bytes[8] = {0xFF, 0xFB, 0x90, 0x64, 0xFF, 0xF3, 0x00, 0x00};
  MpegAudioHeader h;
  ASSERT_EQ(h.Decode(bytes, sizeof bytes), S_OK);
  EXPECT_EQ(h.m_lFormatCode, MPEGFMT_MPEG1_LAYER3);
}

TEST(MpegAudioHeaderDecodeErrors, RedecodeClearsEarlierFieldsAndNullOutputsAreRejected) {
  MpegAudioHeader h;
  const BYTE first[4] = {0xFF, 0xFB, 0x90, 0x64};
  ASSERT_EQ(h.Decode(first, 4), S_OK);
  // Differs from the first header in version and channel mode, so leftover values would show: 0xEB
  // has version bits 01, and 0xC0 means one channel.
  const BYTE reserved[4] = {0xFF, 0xEB, 0x90, 0xC0};
  ASSERT_EQ(h.Decode(reserved, 4), S_OK);
  EXPECT_EQ(h.m_lFormatCode, 0);
  EXPECT_EQ(h.m_lChannels, 1);
  // The upper half of 0xEB stays in place as 0xE0, while bit 3 and the layer bits are shifted down
  // to 1 and 1.
  EXPECT_EQ(h.m_byVersionNibble, 0xE0);
  EXPECT_EQ(h.m_byId, 1);
  EXPECT_EQ(h.m_byLayer, 1);
  EXPECT_EQ(h.GetFormatCode(nullptr), E_POINTER);
  EXPECT_EQ(h.GetAudioInfo(nullptr), E_POINTER);
}

}  // namespace
