#include "aa3_header.h"

#include <cstring>

#include "orvik/platform/media/status.h"

namespace orvik::modules {
namespace {
// Encryption ids that mean "not encrypted".
constexpr uint16_t kPlainIds[] = {0xFFFF, 0xFF80};
}  // namespace

HRESULT ParseAa3TagSize(std::span<const uint8_t> head, uint32_t* tag_size) {
  if (!tag_size) return E_POINTER;
  *tag_size = 0;
  if (head.size() < kAa3TagHeaderSize) return VFW_E_FILE_TOO_SHORT;
  if (std::memcmp(head.data(), "ea3", 3) != 0) return VFW_E_INVALID_FILE_FORMAT;
  if (head[3] == 0xFF || head[4] == 0xFF) return VFW_E_INVALID_FILE_FORMAT;
  for (int i = 6; i < 10; ++i) {
    if (head[i] & 0x80) return VFW_E_INVALID_FILE_FORMAT;  // not sync-safe
  }
  uint32_t body = (static_cast<uint32_t>(head[6]) << 21) | (static_cast<uint32_t>(head[7]) << 14) |
                  (static_cast<uint32_t>(head[8]) << 7) | static_cast<uint32_t>(head[9]);
  uint32_t total = body + kAa3TagHeaderSize + ((head[5] & 0x10) ? kAa3TagHeaderSize : 0);
  if (total > kMaxAa3TagSize) return VFW_E_INVALID_FILE_FORMAT;
  *tag_size = total;
  return S_OK;
}

HRESULT ParseEa3Header(std::span<const uint8_t> h, uint64_t header_offset, uint64_t file_size, Aa3Header* out) {
  if (!out) return E_POINTER;
  *out = Aa3Header{};
  if (h.size() < kEa3HeaderSize) return VFW_E_FILE_TOO_SHORT;
  if (std::memcmp(h.data(), "EA3", 3) != 0) return VFW_E_INVALID_FILE_FORMAT;
  const uint32_t size = (static_cast<uint32_t>(h[4]) << 8) | h[5];
  if (size != kEa3HeaderSize) return VFW_E_INVALID_FILE_FORMAT;
  const uint16_t eid = static_cast<uint16_t>((h[6] << 8) | h[7]);
  bool plain = false;
  for (uint16_t id : kPlainIds) plain = plain || eid == id;
  if (!plain) return VFW_E_UNSUPPORTED_STREAM;
  if (header_offset > file_size || file_size - header_offset <= kEa3HeaderSize) return VFW_E_FILE_TOO_SHORT;
  out->header_offset = header_offset;
  out->tag_size = static_cast<uint32_t>(header_offset);
  out->data_offset = header_offset + kEa3HeaderSize;
  out->encryption_id = eid;
  out->codec_id = h[32];
  out->codec_params = (static_cast<uint32_t>(h[33]) << 16) | (static_cast<uint32_t>(h[34]) << 8) | h[35];
  return S_OK;
}

}  // namespace orvik::modules
