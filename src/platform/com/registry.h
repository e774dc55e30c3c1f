// The file-backed registry: keys of named string values, kept in one text file that is read
// afresh for every look-up and replaced atomically, under an advisory lock, for every change.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::com::registry {

// One key: its name as first created, its values (the default value has the empty name) and its
// subkeys, kept in case-insensitive order so that the file reads in a stable order.
struct Key {
  std::string name;
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<std::unique_ptr<Key>> children;

  Key* find_child(std::string_view child_name) const;
  Key& child(std::string_view child_name);  // found or created
  bool erase_child(std::string_view child_name);
  const std::string* find_value(std::string_view value_name) const;
  bool set_value(std::string_view value_name, std::string_view value);  // false: already so
  bool erase_value(std::string_view value_name);
};

// "A\\B\\C" -> {"A", "B", "C"}; throws ComError(E_INVALIDARG) for an empty path, an empty name or
// a control character.
std::vector<std::string_view> split_key(std::string_view path);

// The file that calls use now, from the environment (see comrt.h).
std::string file_path();

// The file as text and back. parse throws ComError(REGDB_E_READREGDB) naming the line at fault.
std::string serialize(const Key& root);
Key parse(std::string_view text, const std::string& where);

std::optional<std::string> get_value(std::string_view key, std::string_view name);
bool key_exists(std::string_view key);
void set_value(std::string_view key, std::string_view name, std::string_view value);
bool delete_value(std::string_view key, std::string_view name);
bool delete_tree(std::string_view key);

}  // namespace corvane::com::registry
