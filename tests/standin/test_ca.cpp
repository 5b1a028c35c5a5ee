/*
 * Makes a short-lived certificate chain for HTTPS tests: a self-signed CA and a server certificate
 * signed by it, each with its own P-256 key, written as PEM files. MakeTestCA builds both
 * certificates in memory through MakeCert before it opens any file, so a failure up to that point
 * leaves the folder untouched. The CA's private key is not written out and is freed on return, so
 * nothing more can be signed with it afterwards.
 */
#include "test_ca.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace halvorix::standin {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
// unique_ptr skips its deleter for a null pointer, so fclose is not called for a file that failed
// to open. Closing also flushes the buffered text, which happens when MakeTestCA returns.
struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using File = std::unique_ptr<FILE, FileClose>;

// The value uses OpenSSL's configuration text form, such as "critical,CA:TRUE". Null means the
// text could not be turned into an extension.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  // X509_add_ext stores a copy, so the original still has to be freed here; -1 appends it at the
  // end.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  return true;
}

// A certificate for key signed by issuer (self-signed when issuer is null); a CA when altNames
// is null, otherwise a server certificate for those names.
Cert MakeCert(EVP_PKEY* key, const char* commonName, long serial, X509* issuer, EVP_PKEY* issuerKey,
              const char* altNames) {
  Cert cert(X509_new());
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour in the past keeps a client whose clock runs slightly behind from refusing the
  // new certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // A self-signed certificate is its own signer, so its subject must be filled in before it is
  // copied as the issuer name.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = true;
  if (altNames == nullptr) {
    ok = AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature") &&
         AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         AddExtension(cert.get(), signer, NID_subject_alt_name, altNames);
  }
  // Signing comes last because the signature covers all fields and extensions; a later change
  // would make it invalid.
  if (!ok || X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

// open is used because it takes the permission mode at creation, which fopen cannot. O_CLOEXEC
// keeps the descriptor out of programs started with exec.
File Create(const std::string& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return nullptr;
  return File(::fdopen(fd, "w"));
}

}  // namespace

Result<TestCA> MakeTestCA(const std::string& folder) {
  Key caKey(EVP_EC_gen("P-256"));
  Key serverKey(EVP_EC_gen("P-256"));
  if (!caKey || !serverKey) return Fail(Error::New("could not make the test keys"));
  Cert ca = MakeCert(caKey.get(), "Halvorix stand-in test CA", 1, nullptr, nullptr, nullptr);
  if (!ca) return Fail(Error::New("could not make the test CA"));
  // Serial numbers must differ under one issuer, hence 2 after the CA's own 1. The address needs
  // an IP entry, since a DNS entry does not match a connection made by address.
  Cert server = MakeCert(serverKey.get(), "127.0.0.1", 2, ca.get(), caKey.get(), "IP:127.0.0.1,DNS:localhost");
  if (!server) return Fail(Error::New("could not make the stand-in's certificate"));

  TestCA out{folder + "/ca.pem", {folder + "/server.pem", folder + "/server.key"}};
  File caFile = Create(out.caFile, 0644);
  File certFile = Create(out.server.certFile, 0644);
  File keyFile = Create(out.server.keyFile, 0600);
  if (!caFile || !certFile || !keyFile) return Fail(errors::Errorf("could not write the test CA into {}", folder));
  // The server file holds the whole chain, with the server's own certificate first as TLS expects.
  // The key is written without a passphrase.
  const bool written = PEM_write_X509(caFile.get(), ca.get()) == 1 && PEM_write_X509(certFile.get(), server.get()) == 1 &&
                       PEM_write_X509(certFile.get(), ca.get()) == 1 &&
                       PEM_write_PrivateKey(keyFile.get(), serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (!written) return Fail(errors::Errorf("could not write the test CA into {}", folder));
  return out;
}

}  // namespace halvorix::standin
