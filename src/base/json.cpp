#include "base/json.h"

#include <cmath>
#include <limits>

namespace halvorix {

namespace {

std::string Dump(const Json& value, int indent) {
  try {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    // Only a bug could get here (replace never rejects text); keep the output valid JSON.
    return "null";
  }
}

Error WrongType(const char* key, const JsonDoc& value, const char* want) {
  return errors::Errorf("json: {} is {}, not {}", key, value.type_name(), want);
}

const JsonDoc* Find(const JsonDoc& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

std::string EncodeIndented(const Json& value) { return Dump(value, 2) + "\n"; }

std::string EncodeCompact(const Json& value) { return Dump(value, -1); }

Result<JsonDoc> ParseJson(std::string_view text) {
  try {
    return JsonDoc::parse(text.begin(), text.end());
  } catch (const JsonDoc::parse_error& e) {
    return Fail(errors::Errorf("invalid JSON: {}", e.what()));
  } catch (const std::exception& e) {
    return Fail(errors::Errorf("invalid JSON: {}", e.what()));
  }
}

Result<void> ReadString(const JsonDoc& object, const char* key, std::string& out) {
  const JsonDoc* v = Find(object, key);
  if (!v) return {};
  if (!v->is_string()) return Fail(WrongType(key, *v, "a string"));
  out = v->get<std::string>();
  return {};
}

Result<void> ReadBool(const JsonDoc& object, const char* key, bool& out) {
  const JsonDoc* v = Find(object, key);
  if (!v) return {};
  if (!v->is_boolean()) return Fail(WrongType(key, *v, "a boolean"));
  out = v->get<bool>();
  return {};
}

Result<void> ReadBool(const JsonDoc& object, const char* key, std::optional<bool>& out) {
  bool value = false;
  if (!Find(object, key)) return {};
  if (auto r = ReadBool(object, key, value); !r) return r;
  out = value;
  return {};
}

Result<void> ReadInt(const JsonDoc& object, const char* key, std::int64_t& out) {
  const JsonDoc* v = Find(object, key);
  if (!v) return {};
  if (v->is_number_integer()) {
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return Fail(errors::Errorf("json: {} is out of range", key));
    }
    out = v->get<std::int64_t>();
    return {};
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    if (std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18) {
      out = static_cast<std::int64_t>(d);
      return {};
    }
  }
  return Fail(WrongType(key, *v, "an integer"));
}

Result<void> ReadInt(const JsonDoc& object, const char* key, std::optional<std::int64_t>& out) {
  std::int64_t value = 0;
  if (!Find(object, key)) return {};
  if (auto r = ReadInt(object, key, value); !r) return r;
  out = value;
  return {};
}

Result<void> ReadTime(const JsonDoc& object, const char* key, Time& out) {
  const JsonDoc* v = Find(object, key);
  if (!v) return {};
  if (!v->is_string()) return Fail(WrongType(key, *v, "a time"));
  auto parsed = ParseRFC3339(v->get<std::string>());
  if (!parsed) return Fail(errors::Wrapf(parsed.error(), "json: {}: {}", key, parsed.error()));
  out = parsed->time;
  return {};
}

Result<void> ReadTime(const JsonDoc& object, const char* key, std::optional<ParsedTime>& out) {
  const JsonDoc* v = Find(object, key);
  if (!v) return {};
  if (!v->is_string()) return Fail(WrongType(key, *v, "a time"));
  auto parsed = ParseRFC3339(v->get<std::string>());
  if (!parsed) return Fail(errors::Wrapf(parsed.error(), "json: {}: {}", key, parsed.error()));
  out = std::move(*parsed);
  return {};
}

Result<void> ReadTime(const JsonDoc& object, const char* key, std::optional<Time>& out) {
  Time value{};
  if (!Find(object, key)) return {};
  if (auto r = ReadTime(object, key, value); !r) return r;
  out = value;
  return {};
}

}  // namespace halvorix
