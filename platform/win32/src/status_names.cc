// The platform's tables of status-code names, with the values the platform publishes.
#include "orvik/platform/win32/status_names.h"

#include <array>

namespace orvik::platform {
namespace {

// HRESULTs of COM, OLE Automation, monikers, storage and type libraries.
constexpr std::array kHresults = {
    StatusEntry{0x00000000u, "S_OK", "success"},
    StatusEntry{0x00000001u, "S_FALSE", "success with a negative answer"},
    StatusEntry{0x80004001u, "E_NOTIMPL", "not implemented"},
    StatusEntry{0x80004002u, "E_NOINTERFACE", "interface not supported"},
    StatusEntry{0x80004003u, "E_POINTER", "invalid pointer"},
    StatusEntry{0x80004004u, "E_ABORT", "operation aborted"},
    StatusEntry{0x80004005u, "E_FAIL", "unspecified failure"},
    StatusEntry{0x8000FFFFu, "E_UNEXPECTED", "unexpected failure"},
    StatusEntry{0x80070005u, "E_ACCESSDENIED", "access denied"},
    StatusEntry{0x80070006u, "E_HANDLE", "invalid handle"},
    StatusEntry{0x8007000Eu, "E_OUTOFMEMORY", "out of memory"},
    StatusEntry{0x80070057u, "E_INVALIDARG", "invalid argument"},
    StatusEntry{0x80010106u, "RPC_E_CHANGED_MODE", "the thread's apartment was set otherwise"},
    StatusEntry{0x80040110u, "CLASS_E_NOAGGREGATION", "class does not support aggregation"},
    StatusEntry{0x80040111u, "CLASS_E_CLASSNOTAVAILABLE", "class not available from this module"},
    StatusEntry{0x80040150u, "REGDB_E_READREGDB", "could not read the registry"},
    StatusEntry{0x80040151u, "REGDB_E_WRITEREGDB", "could not write the registry"},
    StatusEntry{0x80040154u, "REGDB_E_CLASSNOTREG", "class not registered"},
    StatusEntry{0x80040155u, "REGDB_E_IIDNOTREG", "interface not registered"},
    StatusEntry{0x800401E4u, "MK_E_SYNTAX", "invalid moniker name"},
    StatusEntry{0x800401E5u, "MK_E_NOOBJECT", "the moniker names no object"},
    StatusEntry{0x800401F0u, "CO_E_NOTINITIALIZED", "COM not initialised on this thread"},
    StatusEntry{0x800401F3u, "CO_E_CLASSSTRING", "invalid class string"},
    StatusEntry{0x800401F8u, "CO_E_DLLNOTFOUND", "module not found"},
    StatusEntry{0x800401F9u, "CO_E_ERRORINDLL", "module is not a valid server"},
    StatusEntry{0x80020005u, "DISP_E_TYPEMISMATCH", "type mismatch"},
    StatusEntry{0x80020008u, "DISP_E_BADVARTYPE", "bad variant type"},
    StatusEntry{0x80020009u, "DISP_E_EXCEPTION", "a registry script could not be parsed"},
    StatusEntry{0x8002000Au, "DISP_E_OVERFLOW", "value out of range"},
    StatusEntry{0x80030001u, "STG_E_INVALIDFUNCTION", "invalid stream function"},
    StatusEntry{0x80030002u, "STG_E_FILENOTFOUND", "file not found"},
    StatusEntry{0x80030005u, "STG_E_ACCESSDENIED", "access denied"},
    StatusEntry{0x80030009u, "STG_E_INVALIDPOINTER", "invalid pointer"},
    StatusEntry{0x80030019u, "STG_E_SEEKERROR", "seek failed"},
    StatusEntry{0x8003001Eu, "STG_E_READFAULT", "read fault"},
    StatusEntry{0x800C0005u, "INET_E_RESOURCE_NOT_FOUND", "resource not found"},
    StatusEntry{0x800C000Du, "INET_E_UNKNOWN_PROTOCOL", "unknown URL scheme"},
    StatusEntry{0x80028018u, "TYPE_E_INVDATAREAD", "the type library is damaged"},
    StatusEntry{0x80028019u, "TYPE_E_UNSUPFORMAT", "the type library has a newer format"},
    StatusEntry{0x8002801Cu, "TYPE_E_REGISTRYACCESS", "the type library's registration was not found"},
    StatusEntry{0x8002801Du, "TYPE_E_LIBNOTREGISTERED", "type library not registered"},
    StatusEntry{0x8002802Bu, "TYPE_E_ELEMENTNOTFOUND", "element not found in the type library"},
    StatusEntry{0x80029C4Au, "TYPE_E_CANTLOADLIBRARY", "no type library found in or beside the module"},
};

// Win32 error codes (GetLastError), as they also reach callers wrapped as HRESULT_FROM_WIN32.
constexpr std::array kWin32Errors = {
    StatusEntry{0u, "ERROR_SUCCESS", "success"},
    StatusEntry{1u, "ERROR_INVALID_FUNCTION", "invalid function"},
    StatusEntry{2u, "ERROR_FILE_NOT_FOUND", "file or key not found"},
    StatusEntry{3u, "ERROR_PATH_NOT_FOUND", "path not found"},
    StatusEntry{4u, "ERROR_TOO_MANY_OPEN_FILES", "too many open files"},
    StatusEntry{5u, "ERROR_ACCESS_DENIED", "access denied"},
    StatusEntry{6u, "ERROR_INVALID_HANDLE", "invalid handle"},
    StatusEntry{8u, "ERROR_NOT_ENOUGH_MEMORY", "out of memory"},
    StatusEntry{13u, "ERROR_INVALID_DATA", "invalid data"},
    StatusEntry{14u, "ERROR_OUTOFMEMORY", "out of memory"},
    StatusEntry{18u, "ERROR_NO_MORE_FILES", "no more files"},
    StatusEntry{19u, "ERROR_WRITE_PROTECT", "the medium is write-protected"},
    StatusEntry{29u, "ERROR_WRITE_FAULT", "write fault"},
    StatusEntry{30u, "ERROR_READ_FAULT", "read fault"},
    StatusEntry{32u, "ERROR_SHARING_VIOLATION", "the file is in use"},
    StatusEntry{38u, "ERROR_HANDLE_EOF", "end of file"},
    StatusEntry{50u, "ERROR_NOT_SUPPORTED", "not supported"},
    StatusEntry{80u, "ERROR_FILE_EXISTS", "the file exists"},
    StatusEntry{87u, "ERROR_INVALID_PARAMETER", "invalid parameter"},
    StatusEntry{109u, "ERROR_BROKEN_PIPE", "broken pipe"},
    StatusEntry{112u, "ERROR_DISK_FULL", "disk full"},
    StatusEntry{122u, "ERROR_INSUFFICIENT_BUFFER", "buffer too small"},
    StatusEntry{123u, "ERROR_INVALID_NAME", "invalid name"},
    StatusEntry{126u, "ERROR_MOD_NOT_FOUND", "module not found"},
    StatusEntry{127u, "ERROR_PROC_NOT_FOUND", "entry point not found"},
    StatusEntry{145u, "ERROR_DIR_NOT_EMPTY", "directory not empty"},
    StatusEntry{170u, "ERROR_BUSY", "busy"},
    StatusEntry{183u, "ERROR_ALREADY_EXISTS", "already exists"},
    StatusEntry{193u, "ERROR_BAD_EXE_FORMAT", "not a loadable module"},
    StatusEntry{206u, "ERROR_FILENAME_EXCED_RANGE", "name too long"},
    StatusEntry{223u, "ERROR_FILE_TOO_LARGE", "file too large"},
    StatusEntry{234u, "ERROR_MORE_DATA", "more data is available"},
    StatusEntry{259u, "ERROR_NO_MORE_ITEMS", "no more items"},
    StatusEntry{998u, "ERROR_NOACCESS", "invalid memory access"},
    StatusEntry{1009u, "ERROR_BADDB", "the registry file is damaged"},
    StatusEntry{1010u, "ERROR_BADKEY", "invalid registry key"},
    StatusEntry{1011u, "ERROR_CANTOPEN", "cannot open the registry"},
    StatusEntry{1012u, "ERROR_CANTREAD", "cannot read the registry"},
    StatusEntry{1013u, "ERROR_CANTWRITE", "cannot write the registry"},
    StatusEntry{1018u, "ERROR_KEY_DELETED", "registry key was deleted"},
    StatusEntry{1114u, "ERROR_DLL_INIT_FAILED", "the module refused to load"},
    StatusEntry{1168u, "ERROR_NOT_FOUND", "element not found"},
    StatusEntry{1400u, "ERROR_INVALID_WINDOW_HANDLE", "invalid window handle"},
    StatusEntry{1460u, "ERROR_TIMEOUT", "timed out"},
};

template <size_t N>
const StatusEntry* Find(const std::array<StatusEntry, N>& table, uint32_t code) {
  for (const StatusEntry& e : table) {
    if (e.code == code) return &e;
  }
  return nullptr;
}

}  // namespace

const StatusEntry* FindHresultEntry(HRESULT hr) {
  return Find(kHresults, static_cast<uint32_t>(hr));
}

const StatusEntry* FindWin32ErrorEntry(DWORD err) {
  return Find(kWin32Errors, err);
}

std::string StatusName(HRESULT hr) {
  if (const StatusEntry* e = FindHresultEntry(hr)) return e->name;
  if (FAILED(hr) && HRESULT_FACILITY(hr) == FACILITY_WIN32) {
    if (const StatusEntry* e = FindWin32ErrorEntry(HRESULT_CODE(static_cast<uint32_t>(hr)))) {
      return "HRESULT_FROM_WIN32(" + std::string(e->name) + ")";
    }
  }
  return {};
}

}  // namespace orvik::platform
