// HKEY_CLASSES_ROOT kept in a text file (the setting ORVIK_REGISTRY), with the Reg...W calls that
// registrars and registration functions use. Every call is thread-safe and safe across processes:
// each change is applied under an advisory lock to a fresh read of the file and written whole
// through a temporary file renamed over the old one, so concurrent writers lose nothing and a
// crash leaves either the old or the new file. Reads take no lock.
//
// Results are Win32 error codes (LONG), as on Windows. Worth knowing:
//  - Only HKEY_CLASSES_ROOT (and handles opened below it) is a valid root; the other predefined
//    roots answer ERROR_INVALID_HANDLE.
//  - Key and value names compare case-insensitively (ASCII letters), and keep the case they were
//    created with. Subkeys enumerate in case-insensitive name order, values in creation order.
//  - A registry file that cannot be parsed (garbled, truncated) makes every call answer
//    ERROR_BADDB and is never rewritten; RegistryErrorText() says where it is damaged.
//  - A missing file is an empty registry. A directory where the file cannot be written makes
//    changing calls answer ERROR_ACCESS_DENIED; the file stays as it was.
//  - Key names are 1 to 255 characters without a backslash or a control character (unlike
//    Windows, which allows control characters); others answer ERROR_INVALID_PARAMETER.
//  - An operation on a handle whose key was deleted answers ERROR_KEY_DELETED.
//  - WCHAR is 4 bytes here, so byte sizes of string values are (characters + 1) * 4.
//
// File format (UTF-8, '\n' line ends):
//   ORVIK-REGISTRY 1              first line, names the format version
//   ; comment                     lines starting with ';' are ignored, as are empty lines
//   [CLSID\{...}\InprocServer32]  a key, by its full path below the root ("[]" is the root)
//   @="text"                      the key's default value (REG_SZ)
//   "Name"="text"                 a named REG_SZ value
//   "Name"=expand:"text"          REG_EXPAND_SZ
//   "Name"=dword:0000002a         REG_DWORD, hexadecimal
//   "Name"=hex(3):01,ff           any other type (hexadecimal type number), its bytes
//   END                           last line; a file without it is truncated
// Inside quotes, '\\' is a backslash, '\"' a quote, '\n' '\r' '\t' the control characters and
// '\u{HEX}' any other character (used for every character below U+0020 and for U+007F). Key names
// stand unquoted between the brackets (they cannot hold control characters or a backslash).
// Keys are listed parent first; a key listed without its parent implies the parent.
#pragma once

#include <string>

#include "orvik/platform/win32/types.h"

typedef DWORD REGSAM;
typedef HKEY* PHKEY;
typedef LONG LSTATUS;

// Predefined roots, with the values (sign-extended) they have on 64-bit Windows.
#define HKEY_CLASSES_ROOT \
  (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000000u)))))
#define HKEY_CURRENT_USER \
  (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000001u)))))
#define HKEY_LOCAL_MACHINE \
  (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000002u)))))
#define HKEY_USERS \
  (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000003u)))))
#define HKEY_CURRENT_CONFIG \
  (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000005u)))))

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

#define REG_OPTION_NON_VOLATILE 0x0u
#define REG_OPTION_VOLATILE 0x1u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

// Access masks are accepted and not checked: the file's permissions decide.
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

ORVIK_API LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                                  REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                                  LPDWORD lpdwDisposition);
ORVIK_API LSTATUS RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult);
ORVIK_API LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
ORVIK_API LSTATUS RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult);
ORVIK_API LSTATUS RegCloseKey(HKEY hKey);
// REG_DWORD needs cbData 4. String data is taken up to cbData bytes and stored with one
// terminating zero, whether or not the caller counted it.
ORVIK_API LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                                 DWORD cbData);
// lpData NULL: *lpcbData receives the size. Buffer too small: ERROR_MORE_DATA and the size.
ORVIK_API LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                   LPDWORD lpcbData);
ORVIK_API LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// ERROR_ACCESS_DENIED when the key has subkeys, as on Windows; an empty lpSubKey names hKey's own
// key (the root itself cannot be deleted).
ORVIK_API LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
ORVIK_API LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD Reserved);
// Deletes the subkey with everything below it; a NULL lpSubKey empties hKey's key (its values and
// subkeys) and keeps the key. The root itself is never emptied: ERROR_ACCESS_DENIED.
ORVIK_API LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
// lpcchName: in, the buffer's size in characters with room for the zero; out, the name's length.
ORVIK_API LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                                LPWSTR lpClass, LPDWORD lpcchClass, FILETIME* lpftLastWriteTime);
ORVIK_API LSTATUS RegEnumKeyW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD cchName);
ORVIK_API LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                                LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// Counts and longest names (characters, without the zero) and data (bytes); classes are empty,
// security descriptors 0 and write times zero.
ORVIK_API LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                   LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                   LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                   LPDWORD lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime);
// The default value of a subkey (created when missing), REG_SZ only.
ORVIK_API LSTATUS RegSetValueW(HKEY hKey, LPCWSTR lpSubKey, DWORD dwType, LPCWSTR lpData, DWORD cbData);
// The default value of a subkey, sizes in bytes; a key without a default value gives "".
ORVIK_API LSTATUS RegQueryValueW(HKEY hKey, LPCWSTR lpSubKey, LPWSTR lpData, LONG* lpcbData);

namespace orvik::platform {

// The registry file in use (UTF-8 path), from ORVIK_REGISTRY or the default location. Read anew by
// every call, so tests may point it elsewhere at any time.
std::string RegistryFilePath();

// Why the last call on this thread that reached the file failed with ERROR_BADDB,
// ERROR_ACCESS_DENIED or another file failure ("<file>: damaged registry file, line 3:
// unterminated string; it is left as it is"); empty when that call succeeded.
std::string RegistryErrorText();

// A string value (REG_SZ or REG_EXPAND_SZ) of a key given by its path below the root; an empty
// name is the default value. False when it cannot be read, with the Win32 code in *error:
// ERROR_FILE_NOT_FOUND for a missing key or value, ERROR_INVALID_DATA for a value of another
// type, ERROR_BADDB for a damaged file.
bool ReadRegistryString(const std::wstring& key_path, const std::wstring& value_name, std::wstring* out,
                        LONG* error = nullptr);

}  // namespace orvik::platform
