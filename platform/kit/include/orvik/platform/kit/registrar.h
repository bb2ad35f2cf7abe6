// The registrar of the COM template kit: runs registry scripts in both directions against a
// RegistrySink. Not thread-safe; one Registrar per registration call.
//
// Script format (keywords case-insensitive):
//   script := root* ;  root := ROOTNAME '{' key* '}'
//   key    := [NoRemove | ForceRemove | Delete] NAME ['=' value] ['{' (key | val)* '}']
//   val    := 'val' NAME '=' value
//   value  := 's' STRING | 'd' (STRING | NUMBER)
// ROOTNAME: HKCR, HKCU, HKLM, HKU, HKCC or their HKEY_... spellings. NAME and STRING are quoted
// ('text') or, for names, unquoted runs of characters up to white space or '='. Inside quotes a
// quote is written twice (''). %VAR% is replaced in names and strings from the replacement map;
// %% stands for one percent sign; an unknown variable is an error. d values take decimal or 0x
// hexadecimal numbers up to 0xFFFFFFFF.
//
// Register: keys are created and values written; a ForceRemove key is deleted with its subtree
// first and then written anew; a Delete key is deleted (with its subtree) and nothing below it
// is written. Registering twice leaves one set of keys.
// Unregister: a key without flags, or marked ForceRemove, is deleted with its whole subtree; a
// NoRemove key stays with its own default value and whatever the script does not name below
// it, while the keys and named values the script gives inside it are removed. Delete keys are
// left alone. Missing keys and values are not errors.
// A script is parsed completely before anything is written: a syntax error changes nothing and
// returns kRegistrarSyntaxError with the position in the error record. Sink failures are
// returned as their HRESULT; what was written before stays written.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/platform/kit/registry_sink.h"

namespace orvik::kit {

// The registrar's failure for a script it cannot parse (the automation exception code).
inline constexpr HRESULT kRegistrarSyntaxError = OrvikHr(0x80020009u);

struct ScriptError {
  size_t line = 0;    // 1-based; 0 when there is no error
  size_t column = 0;  // 1-based
  std::wstring message;
};

// The parsed form of a script.
struct ScriptValue {
  enum class Type { String, Dword } type = Type::String;
  std::wstring text;
  DWORD number = 0;
};

struct ScriptKey {
  enum class Flag { None, NoRemove, ForceRemove, Delete } flag = Flag::None;
  std::wstring name;
  bool hasDefault = false;
  ScriptValue defaultValue;
  std::vector<std::pair<std::wstring, ScriptValue>> values;  // val entries, in order
  std::vector<ScriptKey> subkeys;
};

struct ScriptRoot {
  RegistryRoot root = RegistryRoot::ClassesRoot;
  std::vector<ScriptKey> keys;
};

using ReplacementMap = std::map<std::wstring, std::wstring>;

// Parses a script; S_OK, or kRegistrarSyntaxError with *error filled (when given).
HRESULT ParseRegistryScript(std::wstring_view text, const ReplacementMap& replacements, std::vector<ScriptRoot>* out,
                            ScriptError* error);

class Registrar {
 public:
  explicit Registrar(RegistrySink& sink) : sink_(sink) {}

  // %name% (name without the percent signs) is replaced by value.
  void AddReplacement(std::wstring name, std::wstring value) { replacements_[std::move(name)] = std::move(value); }
  void ClearReplacements() { replacements_.clear(); }

  HRESULT RegisterScript(std::wstring_view script);
  HRESULT UnregisterScript(std::wstring_view script);
  // The same for a script stored as UTF-8 text (module resources).
  HRESULT RegisterScriptUtf8(std::string_view script);
  HRESULT UnregisterScriptUtf8(std::string_view script);

  // The parse error of the last call that failed to parse.
  const ScriptError& LastError() const { return lastError_; }

 private:
  HRESULT Run(std::wstring_view script, bool doRegister);
  HRESULT RegisterKey(RegistryRoot root, const std::wstring& parent, const ScriptKey& key);
  HRESULT UnregisterKey(RegistryRoot root, const std::wstring& parent, const ScriptKey& key);
  HRESULT WriteValue(RegistryRoot root, const std::wstring& path, std::wstring_view name, const ScriptValue& v);

  RegistrySink& sink_;
  ReplacementMap replacements_;
  ScriptError lastError_;
};

}  // namespace orvik::kit
