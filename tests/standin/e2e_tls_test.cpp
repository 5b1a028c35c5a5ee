// HTTPS: the agent talks to an HTTPS stand-in whose certificate comes from a CA made for the test.
// Trusted, everything works as over plain HTTP on loopback; not trusted, nothing is sent.
#include <signal.h>

#include <filesystem>

#include <fmt/format.h>

#include "e2e.h"
#include "test_ca.h"

namespace halvorix::e2e {
namespace {

class TLSTest : public E2ETest {
 public:
  void SetUp() override {
    E2ETest::SetUp();
    const std::string folder = Path("tls");
    std::filesystem::create_directories(folder);
    auto ca = standin::MakeTestCA(folder);
    ASSERT_TRUE(ca) << ca.error().Text();
    ca_ = *ca;
    service_ = std::make_unique<standin::Standin>(DefaultSettings(), ca_.server);
  }

 protected:
  standin::TestCA ca_;
};

TEST_F(TLSTest, UntrustedCertificateSendsNothing) {
  ASSERT_TRUE(Service().URL().starts_with("https://127.0.0.1:"));
  Finished f = Run({"enrol", "-server", Service().URL(), "-token-file", TokenFile(), "-config-dir", Cfg()});
  EXPECT_EQ(f.exitCode, 5);
  EXPECT_EQ(f.out, "");
  EXPECT_TRUE(f.err.starts_with(fmt::format("Could not enrol: could not reach Halvorix at 127.0.0.1:{}: ", Service().Port())))
      << f.err;
  EXPECT_TRUE(Service().Received().empty());
}

TEST_F(TLSTest, TrustedTestCAEnrolsSendsAndRuns) {
  const Launch trusted{.trust = ca_.caFile};
  Finished enrol = Run({"enrol", "-server", Service().URL(), "-token-file", TokenFile(), "-config-dir", Cfg()}, trusted);
  if (enrol.exitCode == kNoNamespace && enrol.err.empty()) GTEST_SKIP() << "no mount namespace to trust the test CA in";
  EXPECT_EQ(enrol.exitCode, 0) << enrol.err;
  EXPECT_TRUE(enrol.out.ends_with("First report sent.\n")) << enrol.out;

  Finished send = Run({"send", "-config-dir", Cfg()}, trusted);
  EXPECT_EQ(send.exitCode, 0) << send.err;
  EXPECT_EQ(send.out, SentLine(LastReport()));

  Finished status = Run({"status", "-config-dir", Cfg()}, trusted);
  EXPECT_NE(status.out.find("Server        " + Service().URL() + "\n"), std::string::npos) << status.out;

  Launch run = trusted;
  auto process = Start({"run", "-config-dir", Cfg()}, run);
  ASSERT_TRUE(process->WaitForErr("next attempt in ", 90s)) << process->Err();
  process->Signal(SIGTERM);
  Finished f = Done(*process, 90s);
  EXPECT_EQ(f.exitCode, 0);
  EXPECT_NE(f.err.find(" report sent to \"Demo Office\""), std::string::npos) << f.err;
  EXPECT_EQ(RequestsTo("/api/v1/agents/report").size(), 3u);

  // The same agent, outside the namespace, does not trust the stand-in.
  Finished untrusted = Run({"send", "-config-dir", Cfg()});
  EXPECT_EQ(untrusted.exitCode, 5);
  EXPECT_EQ(RequestsTo("/api/v1/agents/report").size(), 3u);
}

}  // namespace
}  // namespace halvorix::e2e
