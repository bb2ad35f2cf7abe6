// The little JSON orvik-play writes (--info --json): objects of strings, numbers, booleans and
// nested values, built in order. Strings are escaped, and bytes that are not valid UTF-8 (a file
// name in another encoding) become U+FFFD, so the output always parses. Pure; no I/O.
#pragma once

#include <string>

namespace orvik::play {

// `text` as a JSON string, quotes included.
std::string JsonString(const std::string& text);

class JsonObject {
 public:
  void AddString(const std::string& key, const std::string& value) { AddRaw(key, JsonString(value)); }
  void AddNumber(const std::string& key, long long value) { AddRaw(key, std::to_string(value)); }
  void AddBool(const std::string& key, bool value) { AddRaw(key, value ? "true" : "false"); }
  void AddNull(const std::string& key) { AddRaw(key, "null"); }
  // `json` must already be a JSON value (another object's Text(), say).
  void AddRaw(const std::string& key, const std::string& json);
  // The object, braces included.
  std::string Text() const { return "{" + members_ + "}"; }

 private:
  std::string members_;
};

}  // namespace orvik::play
