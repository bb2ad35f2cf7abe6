// Building type libraries: the description a library is made from, its binary form, and the text
// form that the build-time tool `orvik-mktlb` reads. Plain functions, thread-safe.
//
// Binary form (little-endian):
//   "OTLB", u16 format version (1), u16 0, u32 payload size, payload, u32 FNV-1a of the payload
//   payload: LIBID, u16 major, u16 minor, u32 lcid, u32 syskind, u16 flags, u16 0, u32 help
//   context, str name, str help, str help file, u32 entry count, entries
//   entry: u32 kind, GUID, u16 type flags, u16 major, u16 minor, u16 inherited methods, str name,
//   str help, u32 method count, str each, u32 implemented count, (GUID, i32 flags, str name) each
//   str: u32 byte length, UTF-8 text
// GUIDs are stored field by field (Data1, Data2, Data3 little-endian, then Data4's 8 bytes).
//
// Text form (one directive per line, '#' starts a comment, strings in double quotes with \" and
// \\ escapes):
//   library TolvaneOrvikDsPlay          then, for the library and for each entry:
//   uuid {76AB2367-3118-45E7-84FB-1BE17C423CDD}
//   version 1.0
//   lcid 0x409                          (library only; also: syskind win32|win64, helpfile "...")
//   help "Tolvane OrvikDsPlay 1.0 Type Library"
//   flags 0x0                           (a number, or names: dual oleautomation cancreate hidden
//                                       restricted control nonextensible aggregatable)
//   interface IOrvikDsPlayer            (or dispinterface NAME, coclass NAME) starts an entry
//   inherits 3                          vtable slots before the interface's own (IUnknown: 3)
//   method OpenDsPlayer                 (or methods A B C) in vtable order
//   implements IOrvikDsPlayer default   coclasses: an interface of this file by name, or
//                                       "implements NAME {IID}"; flags default source restricted
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "orvik/platform/registry/typelib.h"

namespace orvik::platform {

struct TypeLibImplType {
  GUID iid = GUID_NULL;
  std::wstring name;
  INT flags = 0;  // IMPLTYPEFLAG_*
};

struct TypeLibEntry {
  TYPEKIND kind = TKIND_INTERFACE;  // TKIND_INTERFACE, TKIND_DISPATCH or TKIND_COCLASS
  std::wstring name;
  GUID guid = GUID_NULL;
  std::wstring help;
  WORD flags = 0;  // TYPEFLAG_*
  WORD major = 0;
  WORD minor = 0;
  WORD inherited_methods = 3;          // interfaces: slots before their own methods
  std::vector<std::wstring> methods;   // interfaces, in vtable order
  std::vector<TypeLibImplType> impls;  // coclasses
};

struct TypeLibDescription {
  std::wstring name;
  GUID libid = GUID_NULL;
  WORD major = 1;
  WORD minor = 0;
  LCID lcid = 0;
  SYSKIND syskind = SYS_WIN32;
  WORD flags = 0;  // LIBFLAG_*
  std::wstring help;
  std::wstring help_file;
  DWORD help_context = 0;
  std::vector<TypeLibEntry> entries;
};

std::vector<BYTE> SerializeTypeLib(const TypeLibDescription& lib);
// Reads the binary form, checking every length against the data. TYPE_E_CANTLOADLIBRARY (not
// this format), TYPE_E_UNSUPFORMAT (newer version) or TYPE_E_INVDATAREAD (damaged, truncated).
HRESULT ParseTypeLib(const BYTE* data, size_t size, TypeLibDescription* out);
// E_INVALIDARG with `error` ("line 4: unknown directive 'x'") for a bad description.
HRESULT ParseTypeLibSource(std::string_view text, TypeLibDescription* out, std::string* error);
// Writes the binary form to a file (wide path in either form), replacing it atomically.
HRESULT WriteTypeLibFile(const TypeLibDescription& lib, const std::wstring& path);
// An ITypeLib over a description already in memory (adds nothing to the registry).
HRESULT CreateTypeLibFromDescription(const TypeLibDescription& lib, ITypeLib** out);

}  // namespace orvik::platform
