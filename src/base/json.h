// JSON with keys in record order. Encoding never fails on bad UTF-8 (bad bytes become U+FFFD);
// decoding never throws to callers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/times.h"

namespace halvorix {

// What the system writes: keys stay in the order the record gives them.
using Json = nlohmann::ordered_json;
// What the system reads (answers, files, tool output): keys sorted in a tree. An ordered_json
// object finds and inserts keys by a linear search, so parsing outside input into it costs time
// quadratic in the number of keys; a plain json document keeps parsing near-linear.
using JsonDoc = nlohmann::json;

// Two spaces per level, ending in one line break: for files and output meant for people.
std::string EncodeIndented(const Json& value);
// One line without spaces and without a line break: for the wire.
std::string EncodeCompact(const Json& value);

// Parses a whole document. The error reads "invalid JSON: ..." with the parser's reason.
Result<JsonDoc> ParseJson(std::string_view text);

// Lenient readers of one key of an object: a missing key or null leaves out unchanged; a value
// of the wrong type is an error naming the key.
Result<void> ReadString(const JsonDoc& object, const char* key, std::string& out);
Result<void> ReadBool(const JsonDoc& object, const char* key, bool& out);
Result<void> ReadBool(const JsonDoc& object, const char* key, std::optional<bool>& out);
Result<void> ReadInt(const JsonDoc& object, const char* key, std::int64_t& out);
Result<void> ReadInt(const JsonDoc& object, const char* key, std::optional<std::int64_t>& out);
Result<void> ReadTime(const JsonDoc& object, const char* key, Time& out);
Result<void> ReadTime(const JsonDoc& object, const char* key, std::optional<Time>& out);
// A time kept as received: its text (precision and UTC offset included) beside the instant.
Result<void> ReadTime(const JsonDoc& object, const char* key, std::optional<ParsedTime>& out);

}  // namespace halvorix
