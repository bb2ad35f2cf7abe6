// Module resources: data compiled into a module (registry scripts, a type library), found by type
// and name or number. A module carries one table, the exported data symbol
// `orvik_resource_table`, which orvik_add_resources() (OrvikResources.cmake) generates from files
// at build time. FindResourceW looks only at the given module's own table, never at one that a
// library it links to exports. Resource data lives as long as its module stays loaded. Types and
// names compare without case; numbers are written "#101" in the table, and MAKEINTRESOURCEW(101)
// or "#101" finds them. Thread-safe (the tables are constant).
#pragma once

#include <cstdint>

#include "orvik/platform/win32/types.h"

#define ORVIK_RESOURCE_TABLE_SYMBOL "orvik_resource_table"
#define ORVIK_RESOURCE_TABLE_MAGIC 0x4B53524Fu  // "ORSK"

struct OrvikResourceEntry {
  const char* type;  // "REGISTRY", "TYPELIB", or "#10" for a numbered type
  const char* name;  // "#101" for a numbered resource
  const unsigned char* data;
  uint32_t size;
};

struct OrvikResourceTable {
  uint32_t magic;  // ORVIK_RESOURCE_TABLE_MAGIC
  uint32_t count;
  const OrvikResourceEntry* entries;
};

#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)
#define RT_RCDATA MAKEINTRESOURCEW(10)

#ifndef ERROR_RESOURCE_DATA_NOT_FOUND
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812u
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813u
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814u
#endif

// NULL hModule: the running program. Sets ERROR_RESOURCE_DATA_NOT_FOUND (the module has no
// table), ERROR_RESOURCE_TYPE_NOT_FOUND or ERROR_RESOURCE_NAME_NOT_FOUND and returns NULL.
ORVIK_API HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
ORVIK_API HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage);
ORVIK_API HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
ORVIK_API LPVOID LockResource(HGLOBAL hResData);
ORVIK_API DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
ORVIK_API BOOL FreeResource(HGLOBAL hResData);
