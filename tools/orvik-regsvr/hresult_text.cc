/*
 * Turns an HRESULT into text by searching two constant tables, one keyed by whole HRESULTs and one
 * by bare Win32 error numbers. HresultName tries the whole code first and unwraps a Win32 error
 * only when that finds nothing, ending with a generic phrase. That phrase does not contain the
 * code, so a caller that wants the number shown prints HresultHex beside it.
 */
#include "hresult_text.h"

#include <array>
#include <cstdio>

#include "orvik/platform/registry/typelib.h"

namespace orvik::regsvr {
namespace {

// One row of either table. What `code` holds depends on the table: the complete 32-bit HRESULT in
// kHresults, the unwrapped error number in kWin32. Mixing the two up would make a row unreachable
// or match the wrong error. Both strings are literals and need no freeing.
struct Named {
  uint32_t code;
  const char* name;
  const char* meaning;
};

// HRESULTs of COM, OLE Automation and type-library registration, as the platform publishes them.
constexpr std::array kHresults = {
    Named{0x00000000u, "S_OK", "success"},
    Named{0x00000001u, "S_FALSE", "success with a negative answer"},
    Named{0x80004001u, "E_NOTIMPL", "not implemented"},
    Named{0x80004002u, "E_NOINTERFACE", "interface not supported"},
    Named{0x80004003u, "E_POINTER", "invalid pointer"},
    Named{0x80004004u, "E_ABORT", "operation aborted"},
    Named{0x80004005u, "E_FAIL", "unspecified failure"},
    Named{0x8000FFFFu, "E_UNEXPECTED", "unexpected failure"},
    Named{0x80070005u, "E_ACCESSDENIED", "access denied (is the registry's directory writable?)"},
    Named{0x80070006u, "E_HANDLE", "invalid handle"},
    Named{0x8007000Eu, "E_OUTOFMEMORY", "out of memory"},
    Named{0x80070057u, "E_INVALIDARG", "invalid argument"},
    Named{0x80040110u, "CLASS_E_NOAGGREGATION", "class does not support aggregation"},
    Named{0x80040111u, "CLASS_E_CLASSNOTAVAILABLE", "class not available from this module"},
    Named{0x80040150u, "REGDB_E_READREGDB", "could not read the registry"},
    Named{0x80040151u, "REGDB_E_WRITEREGDB", "could not write the registry"},
    Named{0x80040154u, "REGDB_E_CLASSNOTREG", "class not registered"},
    Named{0x80040200u, "SELFREG_E_TYPELIB", "type library registration failed"},
    Named{0x80040201u, "SELFREG_E_CLASS", "class registration failed"},
    Named{0x800401F8u, "CO_E_DLLNOTFOUND", "module not found"},
    Named{0x800401F9u, "CO_E_ERRORINDLL", "module is not a valid server"},
    Named{0x80020009u, "DISP_E_EXCEPTION", "a registry script could not be parsed"},
    Named{0x80028018u, "TYPE_E_INVDATAREAD", "the type library is damaged"},
    Named{0x80028019u, "TYPE_E_UNSUPFORMAT", "the type library has a newer format"},
    Named{0x8002801Cu, "TYPE_E_REGISTRYACCESS", "the type library's registration was not found"},
    Named{0x8002801Du, "TYPE_E_LIBNOTREGISTERED", "type library not registered"},
    Named{0x80029C4Au, "TYPE_E_CANTLOADLIBRARY", "no type library found in or beside the module"},
};

// Win32 errors that reach registration wrapped as HRESULT_FROM_WIN32.
constexpr std::array kWin32 = {
    Named{2u, "ERROR_FILE_NOT_FOUND", "file or key not found"},
    Named{3u, "ERROR_PATH_NOT_FOUND", "path not found"},
    Named{5u, "ERROR_ACCESS_DENIED", "access denied (is the registry's directory writable?)"},
    Named{6u, "ERROR_INVALID_HANDLE", "invalid handle"},
    Named{8u, "ERROR_NOT_ENOUGH_MEMORY", "out of memory"},
    Named{13u, "ERROR_INVALID_DATA", "invalid data"},
    Named{29u, "ERROR_WRITE_FAULT", "write fault"},
    Named{30u, "ERROR_READ_FAULT", "read fault"},
    Named{87u, "ERROR_INVALID_PARAMETER", "invalid parameter"},
    Named{112u, "ERROR_DISK_FULL", "disk full"},
    Named{122u, "ERROR_INSUFFICIENT_BUFFER", "buffer too small"},
    Named{126u, "ERROR_MOD_NOT_FOUND", "module not found"},
    Named{127u, "ERROR_PROC_NOT_FOUND", "entry point not found"},
    Named{193u, "ERROR_BAD_EXE_FORMAT", "not a loadable module"},
    Named{1009u, "ERROR_BADDB", "the registry file is damaged"},
    Named{1010u, "ERROR_BADKEY", "invalid registry key"},
    Named{1011u, "ERROR_CANTOPEN", "cannot open the registry"},
    Named{1012u, "ERROR_CANTREAD", "cannot read the registry"},
    Named{1013u, "ERROR_CANTWRITE", "cannot write the registry"},
    Named{1018u, "ERROR_KEY_DELETED", "registry key was deleted"},
    Named{1114u, "ERROR_DLL_INIT_FAILED", "the module refused to load"},
};

// A template because the two arrays differ in length and so in type. The search is linear and the
// first match wins, so rows need no sorting, but a repeated code would hide the later row. The
// pointer refers into the table itself, which lasts for the whole program; null means no row
// matched.
template <size_t N>
const Named* Find(const std::array<Named, N>& table, uint32_t code) {
  for (const Named& n : table) {
    if (n.code == code) return &n;
  }
  return nullptr;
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
  const auto code = static_cast<uint32_t>(hr);
  // The whole code goes first so that 0x80070005, which also has the Win32 facility, is reported
  // under its familiar name E_ACCESSDENIED rather than as a wrapped error.
  if (const Named* n = Find(kHresults, code)) return std::string(n->name) + ": " + n->meaning;
  // Both tests are needed: a success code may carry the same facility bits without holding an
  // error.
  if (FAILED(hr) && HRESULT_FACILITY(hr) == FACILITY_WIN32) {
    // The low 16 bits are the original error: 0x80070070 gives 0x70, or 112, and so
    // "HRESULT_FROM_WIN32(ERROR_DISK_FULL): disk full".
    const uint32_t err = HRESULT_CODE(code);
    if (const Named* n = Find(kWin32, err)) return "HRESULT_FROM_WIN32(" + std::string(n->name) + "): " + n->meaning;
    // The number is kept in decimal, the form in which Win32 errors are usually listed: 0x80070020
    // gives "HRESULT_FROM_WIN32(32)".
    return "HRESULT_FROM_WIN32(" + std::to_string(err) + "): unknown Win32 error";
  }
  return SUCCEEDED(hr) ? "unknown success code" : "unknown failure";
}

}  // namespace orvik::regsvr
