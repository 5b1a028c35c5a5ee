#include "scan/subnet.h"

#include <gtest/gtest.h>

namespace halvorix::scan {
namespace {

TEST(SubnetJson, LabelLeftOutWhenEmpty) {
  EXPECT_EQ(EncodeCompact(ToJson(Subnet{"192.168.1.0/24", "Office"})), R"({"cidr":"192.168.1.0/24","label":"Office"})");
  EXPECT_EQ(EncodeCompact(ToJson(Subnet{"10.0.0.5", ""})), R"({"cidr":"10.0.0.5"})");
}

TEST(SubnetJson, ReadsLeniently) {
  auto json = ParseJson(R"({"label":"Floor 2","cidr":"10.1.0.0/16","extra":1})");
  ASSERT_TRUE(json);
  auto subnet = SubnetFromJson(*json);
  ASSERT_TRUE(subnet) << subnet.error().Text();
  EXPECT_EQ(*subnet, (Subnet{"10.1.0.0/16", "Floor 2"}));

  auto missing = SubnetFromJson(Json::object());
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, Subnet{});
}

TEST(SubnetJson, WrongTypesFail) {
  for (const char* text : {R"({"cidr":5})", R"({"label":true})", R"("10.0.0.0/8")", "[]"}) {
    auto json = ParseJson(text);
    ASSERT_TRUE(json) << text;
    EXPECT_FALSE(SubnetFromJson(*json)) << text;
  }
}

}  // namespace
}  // namespace halvorix::scan
