#include "collect/software.h"

#include <algorithm>
#include <set>
#include <string>

#include "base/strings.h"

namespace halvorix::collect {

std::vector<report::Software> dedupeSoftware(const std::vector<report::Software>& list) {
  struct Entry {
    std::string lower_name;
    report::Software software;
  };
  std::vector<Entry> kept;
  std::set<std::string> seen;
  for (const auto& s : list) {
    report::Software item = s;
    item.Name = std::string(TrimSpace(s.Name));
    if (item.Name.empty()) continue;
    std::string lower = ToLower(item.Name);
    std::string identity = lower;
    identity += '\0';
    identity += item.Version;
    identity += '\0';
    identity += item.Scope;
    if (!seen.insert(identity).second) continue;
    kept.push_back(Entry{std::move(lower), std::move(item)});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) {
    if (a.lower_name != b.lower_name) return a.lower_name < b.lower_name;
    return a.software.Version < b.software.Version;
  });
  std::vector<report::Software> out;
  out.reserve(kept.size());
  for (auto& e : kept) out.push_back(std::move(e.software));
  return out;
}

}  // namespace halvorix::collect
