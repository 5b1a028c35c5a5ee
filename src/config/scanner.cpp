#include "config/scanner.h"

#include "config/files.h"
#include "config/store.h"

namespace halvorix::config {

Json ToJson(const Scanner& s) {
  Json j = Json::object();
  j["enabled"] = s.Enabled;
  if (s.ChangedAt) j["changed_at"] = FormatRFC3339(TruncateToSeconds(*s.ChangedAt));
  if (!s.ChangedBy.empty()) j["changed_by"] = s.ChangedBy;
  if (s.LastScanStartedAt) j["last_scan_started_at"] = FormatRFC3339(TruncateToSeconds(*s.LastScanStartedAt));
  if (s.LastScanSentAt) j["last_scan_sent_at"] = FormatRFC3339(TruncateToSeconds(*s.LastScanSentAt));
  if (s.LastScanDevices != 0) j["last_scan_devices"] = s.LastScanDevices;
  if (!s.LastScanError.empty()) j["last_scan_error"] = s.LastScanError;
  if (const auto& handled = s.LastRequestHandled) {
    // The service's text as it came, so that it compares equal to what the service sends again.
    j["last_request_handled"] = handled->text.empty() ? FormatRFC3339(handled->time, handled->offset) : handled->text;
  }
  return j;
}

Result<Scanner> ScannerFromJson(const JsonDoc& j) {
  Scanner s;
  if (j.is_null()) return s;
  if (!j.is_object()) return Fail(errors::Errorf("json: cannot read {} as the scanner record", j.type_name()));
  for (auto r : {ReadBool(j, "enabled", s.Enabled), ReadTime(j, "changed_at", s.ChangedAt),
                 ReadString(j, "changed_by", s.ChangedBy), ReadTime(j, "last_scan_started_at", s.LastScanStartedAt),
                 ReadTime(j, "last_scan_sent_at", s.LastScanSentAt), ReadInt(j, "last_scan_devices", s.LastScanDevices),
                 ReadString(j, "last_scan_error", s.LastScanError),
                 ReadTime(j, "last_request_handled", s.LastRequestHandled)}) {
    if (!r) return Fail(r.error());
  }
  return s;
}

Result<config::Scanner> Store::Scanner() const {
  auto record = readRecordFile(PathOf(kScannerFile), ScannerFromJson);
  if (!record) return Fail(record.error());
  return record->value_or(config::Scanner{});
}

Result<void> Store::SaveScanner(const config::Scanner& s) const {
  return replaceFile(kScannerFile, EncodeIndented(ToJson(s)));
}

}  // namespace halvorix::config
