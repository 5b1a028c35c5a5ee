// plist_dump FILE: reads FILE with the agent's own property-list reader and prints its top-level
// dict, one key a line in key order: the key, a tab, the kind, a tab, the value ("true"/"false",
// the number, or the text with tabs, line breaks and backslashes escaped). Nested dicts and arrays
// print their size. Exits 1 with the reader's error, or when the top level is not a dict, so that
// tests/macos can hold a bundle's Info.plist to what this reader, and another one, make of it.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>

#include "plist/decode.h"

namespace {

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string describe(const halvorix::plist::Value& value) {
  using namespace halvorix::plist;
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) return "none\t";
        else if constexpr (std::is_same_v<T, Dict>) return "dict\t" + std::to_string(v.size());
        else if constexpr (std::is_same_v<T, Array>) return "array\t" + std::to_string(v.size());
        else if constexpr (std::is_same_v<T, std::string>) return "string\t" + escaped(v);
        else if constexpr (std::is_same_v<T, std::int64_t>) return "integer\t" + std::to_string(v);
        else if constexpr (std::is_same_v<T, double>) return "real\t" + std::to_string(v);
        else if constexpr (std::is_same_v<T, bool>) return std::string("bool\t") + (v ? "true" : "false");
        else if constexpr (std::is_same_v<T, Bytes>) return "data\t" + std::to_string(v.size());
        else return "date\t" + std::to_string(v.time_since_epoch().count());
      },
      value.storage());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: plist_dump FILE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "plist_dump: cannot open " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream data;
  data << in.rdbuf();
  auto value = halvorix::plist::Decode(data.str());
  if (!value) {
    std::cerr << "plist_dump: " << argv[1] << ": " << value.error().Text() << "\n";
    return 1;
  }
  const auto* dict = value->AsDict();
  if (dict == nullptr) {
    std::cerr << "plist_dump: " << argv[1] << ": the top level is not a dict\n";
    return 1;
  }
  for (const auto& [key, item] : *dict) std::cout << escaped(key) << '\t' << describe(item) << '\n';
  return 0;
}
