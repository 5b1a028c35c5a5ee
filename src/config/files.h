// File steps shared by the store's records: reading a JSON record and removing a file (and,
// through base/temp_files.h, what killed writers left).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/temp_files.h"

namespace halvorix::config {

// The record decoded from the JSON file at path, or none when the file does not exist. Any other
// read failure comes back unchanged; a file that does not decode gives "read PATH: cause".
template <typename T>
Result<std::optional<T>> readRecordFile(const std::string& path, Result<T> (*decode)(const JsonDoc&)) {
  auto bytes = ReadFile(path);
  if (!bytes) {
    if (IsNotExist(bytes.error())) return std::optional<T>();
    return Fail(bytes.error());
  }
  auto doc = ParseJson(*bytes);
  if (!doc) return Fail(errors::Wrapf(doc.error(), "read {}: {}", path, doc.error()));
  Result<T> record = decode(*doc);
  if (!record) return Fail(errors::Wrapf(record.error(), "read {}: {}", path, record.error()));
  return std::optional<T>(std::move(*record));
}

// Removes path; a file that is not there is no error ("remove PATH: cause" otherwise).
Result<void> removeFile(const std::string& path);

}  // namespace halvorix::config
