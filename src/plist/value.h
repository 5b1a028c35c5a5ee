// The plain values a property list is made of.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/times.h"

namespace halvorix::plist {

class Value;

// dict: keys exactly as written, in sorted order.
using Dict = std::map<std::string, Value, std::less<>>;
// array: values in document order.
using Array = std::vector<Value>;
// data: the decoded bytes.
using Bytes = std::vector<std::uint8_t>;

// One property-list value. A default-constructed Value holds nothing (std::monostate); Decode
// never returns such a value, but callers can use it for "missing".
class Value {
 public:
  using Storage = std::variant<std::monostate, Dict, Array, std::string, std::int64_t, double, bool, Time, Bytes>;

  Value() = default;
  Value(Dict v) : storage_(std::move(v)) {}
  Value(Array v) : storage_(std::move(v)) {}
  Value(std::string v) : storage_(std::move(v)) {}
  Value(const char* v) : storage_(std::string(v)) {}
  Value(std::int64_t v) : storage_(v) {}
  Value(int v) : storage_(std::int64_t{v}) {}
  Value(double v) : storage_(v) {}
  Value(bool v) : storage_(v) {}
  Value(Time v) : storage_(v) {}
  Value(Bytes v) : storage_(std::move(v)) {}

  const Storage& storage() const { return storage_; }

  bool IsNone() const { return std::holds_alternative<std::monostate>(storage_); }
  // Typed views: the value when it is of that kind, otherwise null.
  const Dict* AsDict() const { return std::get_if<Dict>(&storage_); }
  const Array* AsArray() const { return std::get_if<Array>(&storage_); }
  const std::string* AsString() const { return std::get_if<std::string>(&storage_); }
  const std::int64_t* AsInteger() const { return std::get_if<std::int64_t>(&storage_); }
  const double* AsReal() const { return std::get_if<double>(&storage_); }
  const bool* AsBool() const { return std::get_if<bool>(&storage_); }
  const Time* AsDate() const { return std::get_if<Time>(&storage_); }
  const Bytes* AsData() const { return std::get_if<Bytes>(&storage_); }

  // The value stored under key when this is a dict holding it, otherwise null.
  const Value* Find(std::string_view key) const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Storage storage_;
};

// A boolean gives its value; an integer gives true when it is not zero. Any other kind, or no
// value (null or an empty Value), gives nullopt.
std::optional<bool> Bool(const Value* v);
inline std::optional<bool> Bool(const Value& v) { return Bool(&v); }

// A text gives itself. Any other kind, or no value, gives nullopt.
std::optional<std::string> String(const Value* v);
inline std::optional<std::string> String(const Value& v) { return String(&v); }

// A date that is a real instant gives itself. A date beyond what a Time holds (year 1 for "never",
// year 4001 for "distant future", anything before 1678 or after 2261) is kept at an end of the
// range only so that it sorts; it is no instant and gives nullopt, as does any other kind.
std::optional<Time> Date(const Value* v);
inline std::optional<Time> Date(const Value& v) { return Date(&v); }

}  // namespace halvorix::plist
