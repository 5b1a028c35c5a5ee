#include "plist/value.h"

namespace halvorix::plist {

const Value* Value::Find(std::string_view key) const {
  const Dict* dict = AsDict();
  if (dict == nullptr) return nullptr;
  auto it = dict->find(key);
  return it == dict->end() ? nullptr : &it->second;
}

std::optional<bool> Bool(const Value* v) {
  if (v == nullptr) return std::nullopt;
  if (const bool* b = v->AsBool()) return *b;
  if (const std::int64_t* i = v->AsInteger()) return *i != 0;
  return std::nullopt;
}

std::optional<std::string> String(const Value* v) {
  if (v == nullptr) return std::nullopt;
  if (const std::string* s = v->AsString()) return *s;
  return std::nullopt;
}

std::optional<Time> Date(const Value* v) {
  if (v == nullptr) return std::nullopt;
  const Time* t = v->AsDate();
  if (t == nullptr || *t == Time::min() || *t == Time::max()) return std::nullopt;
  return *t;
}

}  // namespace halvorix::plist
