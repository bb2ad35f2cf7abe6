// Windows-width scalar types, handles and the HRESULT helpers every layer uses.
// LONG, ULONG, DWORD and HRESULT are 32 bits on every build; never use C++ `long` where an
// interface says `long`.
#pragma once

#include <cstddef>
#include <cstdint>

// Gives every layer the same fixed-width scalars, handle names, HRESULT arithmetic and error
// numbers, so that code written to Windows interfaces keeps its layouts and results on this
// platform. Apart from two constexpr helpers it is all typedefs, plain structs and macros, and it
// holds no state. Two number spaces meet here: Win32 codes are small unsigned values passed
// through the last error, while HRESULTs are signed and carry failure in the top bit.
// HRESULT_FROM_WIN32 is the bridge from the first to the second.
#define ORVIK_EXTERN_C extern "C"
// Marks functions offered under a platform name: C linkage, default visibility.
#define ORVIK_API extern "C" __attribute__((visibility("default")))
// Visibility only: unlike ORVIK_API it leaves the linkage as it is, so a C++ function marked with
// it keeps its mangled name.
#define ORVIK_EXPORT __attribute__((visibility("default")))

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
// A 32-bit integer, not a C++ bool: any nonzero value is true, so test it against zero rather than
// comparing it with TRUE.
typedef int32_t BOOL;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef uint8_t UCHAR;
typedef char CHAR;
typedef float FLOAT;
typedef double DOUBLE;
typedef int32_t HRESULT;
typedef int32_t SCODE;
typedef uint32_t LCID;

// wchar_t is 32 bits here, so one WCHAR holds a whole code point and there are no surrogate pairs.
// Buffer sizes in bytes are four times the character count.
typedef wchar_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef LONG* LPLONG;

typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef uintptr_t SIZE_T;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;

// Every handle name below is the same void*, so the compiler will not catch a module passed as a
// file; the kind has to be checked at run time.
typedef void* HANDLE;
typedef HANDLE HMODULE;
typedef HANDLE HINSTANCE;
typedef HANDLE HWND;
typedef HANDLE HKEY;
typedef HANDLE HGLOBAL;
typedef HANDLE HRSRC;
typedef HANDLE HICON;
typedef HANDLE HCURSOR;
typedef HANDLE HBRUSH;
typedef HANDLE HMENU;

// A failed width stops the build here instead of shifting struct fields and truncating values at
// run time.
static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(DWORD) == 4 && sizeof(HRESULT) == 4,
              "Windows widths");
static_assert(sizeof(WPARAM) == sizeof(void*) && sizeof(LPARAM) == sizeof(void*), "pointer-sized");

// The halves overlay QuadPart with the low one first, which fits a little-endian machine: QuadPart
// 0x100000002 reads as LowPart 2 and HighPart 1. Only HighPart is signed, as it carries the sign.
typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER;

typedef union _ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
} ULARGE_INTEGER;

// Two 32-bit halves need only 4-byte alignment, so combine them by shifting rather than by casting
// the address to a 64-bit pointer.
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xffff))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xffff))
#define MAKELONG(a, b) \
  (static_cast<LONG>((static_cast<DWORD>(static_cast<WORD>(a))) | (static_cast<DWORD>(static_cast<WORD>(b)) << 16)))

// --- HRESULT ---------------------------------------------------------------------------------
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
// Ends the enclosing function with the status of a failing step; a success goes on. Keeps the
// happy path of a COM method straight.
#define ORVIK_RETURN_IF_FAILED(expr)         \
  do {                                       \
    const HRESULT orvik_hr_ = (expr);        \
    if (FAILED(orvik_hr_)) return orvik_hr_; \
  } while (0)
#define HRESULT_CODE(hr) ((hr) & 0xFFFF)
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1fff)
#define SEVERITY_SUCCESS 0
#define SEVERITY_ERROR 1
#define FACILITY_ITF 4
#define FACILITY_WIN32 7
#define MAKE_HRESULT(sev, fac, code) \
  (static_cast<HRESULT>((static_cast<uint32_t>(sev) << 31) | (static_cast<uint32_t>(fac) << 16) | (static_cast<uint32_t>(code))))

// The 32-bit code spelled as the platform publishes it (0x8000FFFF) as a signed HRESULT.
constexpr HRESULT OrvikHr(uint32_t code) { return static_cast<HRESULT>(code); }

constexpr HRESULT HRESULT_FROM_WIN32(DWORD err) {
  return static_cast<HRESULT>(err) <= 0 ? static_cast<HRESULT>(err)
                                        : static_cast<HRESULT>((err & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

#define S_OK (static_cast<HRESULT>(0))
#define S_FALSE (static_cast<HRESULT>(1))
#define E_NOTIMPL OrvikHr(0x80004001u)
#define E_NOINTERFACE OrvikHr(0x80004002u)
#define E_POINTER OrvikHr(0x80004003u)
#define E_ABORT OrvikHr(0x80004004u)
#define E_FAIL OrvikHr(0x80004005u)
#define E_UNEXPECTED OrvikHr(0x8000FFFFu)
#define E_ACCESSDENIED OrvikHr(0x80070005u)
#define E_HANDLE OrvikHr(0x80070006u)
#define E_OUTOFMEMORY OrvikHr(0x8007000Eu)
#define E_INVALIDARG OrvikHr(0x80070057u)
#define CLASS_E_NOAGGREGATION OrvikHr(0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE OrvikHr(0x80040111u)
#define REGDB_E_CLASSNOTREG OrvikHr(0x80040154u)
#define REGDB_E_READREGDB OrvikHr(0x80040150u)
#define REGDB_E_WRITEREGDB OrvikHr(0x80040151u)
#define REGDB_E_IIDNOTREG OrvikHr(0x80040155u)
#define CO_E_NOTINITIALIZED OrvikHr(0x800401F0u)
#define CO_E_CLASSSTRING OrvikHr(0x800401F3u)
#define CO_E_DLLNOTFOUND OrvikHr(0x800401F8u)
#define CO_E_ERRORINDLL OrvikHr(0x800401F9u)
#define RPC_E_CHANGED_MODE OrvikHr(0x80010106u)
#define DISP_E_TYPEMISMATCH OrvikHr(0x80020005u)
#define DISP_E_BADVARTYPE OrvikHr(0x80020008u)
#define DISP_E_OVERFLOW OrvikHr(0x8002000Au)
#define MK_E_SYNTAX OrvikHr(0x800401E4u)
#define MK_E_NOOBJECT OrvikHr(0x800401E5u)
#define INET_E_UNKNOWN_PROTOCOL OrvikHr(0x800C000Du)
#define INET_E_RESOURCE_NOT_FOUND OrvikHr(0x800C0005u)
#define STG_E_INVALIDFUNCTION OrvikHr(0x80030001u)
#define STG_E_FILENOTFOUND OrvikHr(0x80030002u)
#define STG_E_ACCESSDENIED OrvikHr(0x80030005u)
#define STG_E_INVALIDPOINTER OrvikHr(0x80030009u)
#define STG_E_READFAULT OrvikHr(0x8003001Eu)
#define STG_E_SEEKERROR OrvikHr(0x80030019u)
#define TYPE_E_LIBNOTREGISTERED OrvikHr(0x8002801Du)
#define TYPE_E_ELEMENTNOTFOUND OrvikHr(0x8002802Bu)
#define TYPE_E_CANTLOADLIBRARY OrvikHr(0x80029C4Au)
#define TYPE_E_INVDATAREAD OrvikHr(0x80028018u)
#define SELFREG_E_TYPELIB OrvikHr(0x80040200u)
#define SELFREG_E_CLASS OrvikHr(0x80040201u)

// --- Win32 error codes (GetLastError) -------------------------------------------------------
#define ERROR_SUCCESS 0u
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_DATA 13u
#define ERROR_OUTOFMEMORY 14u
#define ERROR_NO_MORE_FILES 18u
#define ERROR_WRITE_PROTECT 19u
#define ERROR_WRITE_FAULT 29u
#define ERROR_READ_FAULT 30u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_LOCK_VIOLATION 33u
#define ERROR_HANDLE_EOF 38u
#define ERROR_HANDLE_DISK_FULL 39u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_BROKEN_PIPE 109u
#define ERROR_DISK_FULL 112u
#define ERROR_CALL_NOT_IMPLEMENTED 120u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_NAME 123u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PROC_NOT_FOUND 127u
#define ERROR_NEGATIVE_SEEK 131u
#define ERROR_DIR_NOT_EMPTY 145u
#define ERROR_BUSY 170u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_BAD_EXE_FORMAT 193u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_FILE_TOO_LARGE 223u
#define ERROR_MORE_DATA 234u
#define WAIT_TIMEOUT 258u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_DIRECTORY 267u
#define ERROR_NOACCESS 998u
#define ERROR_DLL_INIT_FAILED 1114u
#define ERROR_NOT_FOUND 1168u
#define ERROR_INVALID_WINDOW_HANDLE 1400u
#define ERROR_CLASS_ALREADY_EXISTS 1410u
#define ERROR_CLASS_DOES_NOT_EXIST 1411u
#define ERROR_CLASS_HAS_WINDOWS 1412u
#define ERROR_TIMEOUT 1460u
#define ERROR_BADDB 1009u
#define ERROR_BADKEY 1010u
#define ERROR_CANTOPEN 1011u
#define ERROR_CANTREAD 1012u
#define ERROR_CANTWRITE 1013u
#define ERROR_KEY_DELETED 1018u
