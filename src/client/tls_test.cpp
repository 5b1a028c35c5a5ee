// HTTPS against a test CA made here: trusted only through the client's test option.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "build_config.h"
#include "client/client.h"
#include "client/test_server.h"

namespace halvorix::client {
namespace {

using testing::TestServer;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key NewKey() { return Key(EVP_EC_gen("P-256")); }

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  ASSERT_NE(ext, nullptr) << value;
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for key, signed by issuerKey (self-signed when issuer is null).
Cert MakeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, const char* altNames) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (altNames == nullptr) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signer, NID_subject_alt_name, altNames);
  }
  EXPECT_GT(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()), 0);
  return cert;
}

void WritePEM(const std::filesystem::path& path, X509* cert) {
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  PEM_write_X509(file, cert);
  std::fclose(file);
}

class TLSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/halvorix-client-tls-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    caKey_ = NewKey();
    ca_ = MakeCert(caKey_.get(), "Halvorix Test CA", nullptr, nullptr, nullptr);
    otherKey_ = NewKey();
    other_ = MakeCert(otherKey_.get(), "Untrusted CA", nullptr, nullptr, nullptr);
    serverKey_ = NewKey();
    WritePEM(dir_ / "ca.pem", ca_.get());
    WritePEM(dir_ / "other.pem", other_.get());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Cert ServerCert(X509* issuer, EVP_PKEY* issuerKey, const char* altNames = "IP:127.0.0.1") {
    return MakeCert(serverKey_.get(), "127.0.0.1", issuer, issuerKey, altNames);
  }

  static Result<Json> Fetch(const std::string& url, const std::string& caFile) {
    auto client = New(url, build::kAgentVersion, Options{.CAFile = caFile});
    if (!client) return Fail(client.error());
    Json answer;
    auto r = client->Do(Context::Background(), "GET", "/api/v1/agents/scanner", "hxd1_SECRET-TLS", std::nullopt, 200,
                        [&answer](const Json& json) -> Result<void> {
                          answer = json;
                          return {};
                        });
    if (!r) return Fail(r.error());
    return answer;
  }

  static void Serve(TestServer& server) {
    server.Routes()->Get("/api/v1/agents/scanner", [](const httplib::Request&, httplib::Response& res) {
      res.status = 200;
      res.set_content(R"({"enabled":true})", "application/json");
    });
  }

  std::filesystem::path dir_;
  Key caKey_, otherKey_, serverKey_;
  Cert ca_, other_;
};

TEST_F(TLSTest, TrustedTestCAIsAccepted) {
  Cert cert = ServerCert(ca_.get(), caKey_.get());
  TestServer server(cert.get(), serverKey_.get());
  Serve(server);
  auto answer = Fetch(server.URL(), (dir_ / "ca.pem").string());
  ASSERT_TRUE(answer) << answer.error().Text();
  EXPECT_EQ((*answer)["enabled"], true);
}

TEST_F(TLSTest, UntrustedCertificatesAreRefused) {
  struct Case {
    const char* name;
    Cert cert;
    std::string caFile;
  };
  Case cases[] = {
      // Signed by a CA the client does not trust: neither the system store nor another test CA.
      {"unknown CA, system store", ServerCert(other_.get(), otherKey_.get()), ""},
      {"unknown CA, other test CA", ServerCert(other_.get(), otherKey_.get()), (dir_ / "ca.pem").string()},
      {"self-signed", MakeCert(serverKey_.get(), "127.0.0.1", nullptr, nullptr, "IP:127.0.0.1"),
       (dir_ / "ca.pem").string()},
      // Trusted CA, but the certificate names another host.
      {"wrong host", ServerCert(ca_.get(), caKey_.get(), "DNS:service.example"), (dir_ / "ca.pem").string()},
  };
  for (Case& c : cases) {
    TestServer server(c.cert.get(), serverKey_.get());
    Serve(server);
    auto answer = Fetch(server.URL(), c.caFile);
    ASSERT_FALSE(answer) << c.name;
    const std::string text = answer.error().Text();
    EXPECT_TRUE(text.starts_with(fmt::format("could not reach Halvorix at 127.0.0.1:{}: ", server.Port())))
        << c.name << ": " << text;
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    server.Stop();
    EXPECT_TRUE(server.Requests().empty()) << c.name;
  }
}

TEST_F(TLSTest, PlainHTTPToAnHTTPSServerFailsCleanly) {
  Cert cert = ServerCert(ca_.get(), caKey_.get());
  TestServer server(cert.get(), serverKey_.get());
  Serve(server);
  auto answer = Fetch(fmt::format("http://127.0.0.1:{}", server.Port()), "");
  ASSERT_FALSE(answer);
  EXPECT_EQ(errors::As<APIError>(answer.error()), nullptr) << answer.error().Text();
}

}  // namespace
}  // namespace halvorix::client
