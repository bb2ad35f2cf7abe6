// Running parsed registry scripts against a RegistrySink, in both directions.

#include "orvik/platform/kit/registrar.h"

#include <new>

namespace orvik::kit {
namespace {

// At the top level the parent is empty, so the name stands alone: "" and "CLSID" give "CLSID", not
// "\CLSID", while "CLSID" and "Sub" give "CLSID\Sub".
std::wstring Join(const std::wstring& parent, const std::wstring& name) {
  return parent.empty() ? name : parent + L"\\" + name;
}

// UTF-8 to wide text; invalid sequences become U+FFFD, which no script keyword contains.
std::wstring WidenUtf8(std::string_view s) {
  std::wstring out;
  // One wide unit at most comes out per input byte, so this reservation is enough.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length; 0 marks a byte that can't start a
    // sequence, such as a stray continuation byte.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      out.push_back(static_cast<wchar_t>(0xFFFD));
      ++i;
      continue;
    }
    // The mask strips the length bits: C3 A9 has len 2, so C3 & 1F = 3, and the loop makes (3 <<
    // 6) | 29 = E9 in hex.
    uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok || cp > 0x10FFFF) {
      out.push_back(static_cast<wchar_t>(0xFFFD));
      // Only the lead byte is skipped, so C3 41 gives U+FFFD and then a normal 'A'.
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += len;
  }
  return out;
}

}  // namespace

HRESULT Registrar::RegisterScript(std::wstring_view script) {
  return Run(script, true);
}
HRESULT Registrar::UnregisterScript(std::wstring_view script) {
  return Run(script, false);
}
HRESULT Registrar::RegisterScriptUtf8(std::string_view script) {
  return Run(WidenUtf8(script), true);
}
HRESULT Registrar::UnregisterScriptUtf8(std::string_view script) {
  return Run(WidenUtf8(script), false);
}

// Parses the whole script first, so a syntax error leaves the sink untouched and its position in
// lastError_. A sink failure stops the run at once, and changes made before it stay.
HRESULT Registrar::Run(std::wstring_view script, bool doRegister) {
  std::vector<ScriptRoot> roots;
  HRESULT hr = ParseRegistryScript(script, replacements_, &roots, &lastError_);
  if (FAILED(hr)) return hr;
  try {
    for (const ScriptRoot& root : roots) {
      for (const ScriptKey& key : root.keys) {
        hr = doRegister ? RegisterKey(root.root, std::wstring(), key) : UnregisterKey(root.root, std::wstring(), key);
        if (FAILED(hr)) return hr;
      }
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT Registrar::WriteValue(RegistryRoot root, const std::wstring& path, std::wstring_view name,
                              const ScriptValue& v) {
  if (v.type == ScriptValue::Type::Dword) return sink_.SetDwordValue(root, path, name, v.number);
  return sink_.SetStringValue(root, path, name, v.text);
}

HRESULT Registrar::RegisterKey(RegistryRoot root, const std::wstring& parent, const ScriptKey& key) {
  const std::wstring path = Join(parent, key.name);
  // Registering a Delete key only removes its tree; values and subkeys the script lists under it
  // are ignored.
  if (key.flag == ScriptKey::Flag::Delete) {
    HRESULT hr = sink_.DeleteKeyTree(root, path);
    return FAILED(hr) ? hr : S_OK;
  }
  // The old tree goes before CreateKey, so no stale values or subkeys survive. None and NoRemove
  // keys keep what is already there.
  if (key.flag == ScriptKey::Flag::ForceRemove) {
    HRESULT hr = sink_.DeleteKeyTree(root, path);
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = sink_.CreateKey(root, path);
  if (FAILED(hr)) return hr;
  if (key.hasDefault) {
    // The default value is written under an empty name.
    hr = WriteValue(root, path, std::wstring_view(), key.defaultValue);
    if (FAILED(hr)) return hr;
  }
  for (const auto& [name, value] : key.values) {
    hr = WriteValue(root, path, name, value);
    if (FAILED(hr)) return hr;
  }
  for (const ScriptKey& sub : key.subkeys) {
    hr = RegisterKey(root, path, sub);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT Registrar::UnregisterKey(RegistryRoot root, const std::wstring& parent, const ScriptKey& key) {
  const std::wstring path = Join(parent, key.name);
  switch (key.flag) {
    case ScriptKey::Flag::Delete:
      // Registration removed this key rather than making it, so there is nothing to undo.
      return S_OK;
    case ScriptKey::Flag::None:
    // The whole tree goes, including entries the script never names. Only NoRemove spares a key:
    // for NoRemove A { B }, A stays and A\B is deleted.
    case ScriptKey::Flag::ForceRemove: {
      HRESULT hr = sink_.DeleteKeyTree(root, path);
      return FAILED(hr) ? hr : S_OK;
    }
    case ScriptKey::Flag::NoRemove:
      break;
  }
  // A missing key counts as already unregistered, which lets the script run twice.
  if (!sink_.KeyExists(root, path)) return S_OK;
  // Bottom-up: what the script names inside, then the named values; the key itself stays.
  for (const ScriptKey& sub : key.subkeys) {
    HRESULT hr = UnregisterKey(root, path, sub);
    if (FAILED(hr)) return hr;
  }
  for (const auto& entry : key.values) {
    HRESULT hr = sink_.DeleteValue(root, path, entry.first);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace orvik::kit
