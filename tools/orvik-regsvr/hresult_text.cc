#include "hresult_text.h"

#include <array>
#include <cstdio>

#include "orvik/platform/win32/status_names.h"

namespace orvik::regsvr {
namespace {

using platform::StatusEntry;

// The self-registration failures a module's entry points give. Their values are reused by other
// interface-specific families, so only a registering program can name them.
constexpr std::array kRegistration = {
    StatusEntry{0x80040200u, "SELFREG_E_TYPELIB", "type library registration failed"},
    StatusEntry{0x80040201u, "SELFREG_E_CLASS", "class registration failed"},
};

const StatusEntry* FindRegistration(HRESULT hr) {
  for (const StatusEntry& e : kRegistration) {
    if (e.code == static_cast<uint32_t>(hr)) return &e;
  }
  return nullptr;
}

// Denied access is what an unwritable registry folder gives; say where to look.
std::string Meaning(const StatusEntry& e) {
  const bool denied = e.code == static_cast<uint32_t>(E_ACCESSDENIED) || e.code == ERROR_ACCESS_DENIED;
  return denied ? std::string(e.meaning) + " (is the registry's directory writable?)" : e.meaning;
}

}  // namespace

// HRESULT is signed, so the cast gives %X the unsigned bit pattern it expects: -2147467259 prints
// as "0x80004005". Ten characters and the terminator fit in `text`.
std::string HresultHex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(hr));
  return text;
}

std::string HresultName(HRESULT hr) {
  const StatusEntry* n = FindRegistration(hr);
  if (!n) n = platform::FindHresultEntry(hr);
  if (n) return std::string(n->name) + ": " + Meaning(*n);
  if (FAILED(hr) && HRESULT_FACILITY(hr) == FACILITY_WIN32) {
    const DWORD err = HRESULT_CODE(static_cast<uint32_t>(hr));
    if (const StatusEntry* w = platform::FindWin32ErrorEntry(err)) {
      return "HRESULT_FROM_WIN32(" + std::string(w->name) + "): " + Meaning(*w);
    }
    return "HRESULT_FROM_WIN32(" + std::to_string(err) + "): unknown Win32 error";
  }
  return SUCCEEDED(hr) ? "unknown success code" : "unknown failure";
}

}  // namespace orvik::regsvr
