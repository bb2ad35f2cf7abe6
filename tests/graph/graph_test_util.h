// Helpers shared by the graph and end-to-end tests: bag builders, and the shared host manager of
// tests/support (hands out a chosen renderer filter, or declines).
#pragma once

#include <string>

#include "orvik/host_interfaces.h"
#include "orvik/identifiers.h"
#include "orvik/media_bag.h"
#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/media/interfaces.h"
#include "orvik/properties.h"
#include "orvik/test/test_manager.h"

namespace orvik::test {

inline std::wstring Wide(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

// A source bag naming `path`, with a cookie.
inline ComPtr<MediaBag> SourceBag(const std::wstring& path, const wchar_t* cookie = L"cookie") {
  ComPtr<MediaBag> bag = MediaBag::Create();
  bag->PutString(PROPID_PATH, path.c_str());
  if (cookie) bag->PutString(PROPID_COOKIE, cookie);
  return bag;
}

}  // namespace orvik::test
