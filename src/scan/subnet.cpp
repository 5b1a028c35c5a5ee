#include "scan/subnet.h"

namespace halvorix::scan {

Json ToJson(const Subnet& subnet) {
  Json out = Json::object();
  out["cidr"] = subnet.CIDR;
  if (!subnet.Label.empty()) out["label"] = subnet.Label;
  return out;
}

Result<Subnet> SubnetFromJson(const JsonDoc& value) {
  if (!value.is_object()) return Fail(errors::Errorf("json: subnet is {}, not an object", value.type_name()));
  Subnet subnet;
  if (auto r = ReadString(value, "cidr", subnet.CIDR); !r) return Fail(r.error());
  if (auto r = ReadString(value, "label", subnet.Label); !r) return Fail(r.error());
  return subnet;
}

}  // namespace halvorix::scan
