// Reading PowerShell's signature report and checking the signer, on canned
// outputs and certificates made here with OpenSSL.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "test_util.hpp"
#include "update/internal.hpp"

namespace {

// A self-signed certificate whose subject has the given (field, value) pairs, as DER.
std::string certificate(const std::vector<std::pair<std::string, std::string>>& subject) {
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, void (*)(X509*)> cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  for (const auto& [field, value] : subject)
    X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  X509_sign(cert.get(), key.get(), EVP_sha256());
  unsigned char* der = nullptr;
  int len = i2d_X509(cert.get(), &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

std::string base64(const std::string& der) {
  std::string out(4 * ((der.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

TEST(Signature, PowerShellOutputIsSplitAndChecked) {
  struct Case {
    std::string output, want, wantErr;
  } cases[] = {
      {"Valid\r\nQUJD\r\nSignature verified.\r\n", "QUJD", ""},
      {"Valid\n\n\n", "", ""},
      {"NotSigned\r\n\r\nThe file is not digitally signed.\r\n", "",
       "signature is NotSigned: The file is not digitally signed."},
      {"HashMismatch\nQUJD\nThe hash\nspans lines\n", "", "signature is HashMismatch: The hash\nspans lines"},
      {"valid\nQUJD\nok\n", "", "signature is valid: ok"},
      {"Valid\nQUJD", "", "check the signature: unexpected output \"Valid\\nQUJD\""},
      {"", "", "check the signature: unexpected output \"\""},
  };
  for (const auto& c : cases) {
    auto r = update::detail::parseSignatureOutput(c.output);
    if (!c.wantErr.empty()) {
      EXPECT_ERR(r, c.wantErr);
    } else {
      ASSERT_OK(r);
      EXPECT_EQ(*r, c.want);
    }
  }
}

TEST(Signature, SignerMustCarryThePublisherAsCommonNameAndOrganisation) {
  const std::string pub = "Velkora Lighting Tools";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> subject;
    std::string wantErr;
  } cases[] = {
      {"right", {{"C", "DE"}, {"O", pub}, {"CN", pub}}, ""},
      {"one of several organisations", {{"O", "Other"}, {"O", pub}, {"CN", pub}}, ""},
      {"wrong common name",
       {{"O", pub}, {"CN", "Velkora Lighting Tool"}},
       "signed by \"CN=Velkora Lighting Tool,O=Velkora Lighting Tools\", not " + pub},
      {"wrong organisation",
       {{"O", "Evil Corp"}, {"CN", pub}},
       "signed by \"CN=Velkora Lighting Tools,O=Evil Corp\", not " + pub},
      {"letter case",
       {{"O", pub}, {"CN", "velkora lighting tools"}},
       "signed by \"CN=velkora lighting tools,O=Velkora Lighting Tools\", not " + pub},
      {"no common name", {{"O", pub}}, "signed by \"O=Velkora Lighting Tools\", not " + pub},
  };
  for (const auto& c : cases) {
    auto r = update::detail::checkSignerBase64(base64(certificate(c.subject)), pub);
    if (c.wantErr.empty())
      EXPECT_OK(r) << c.what;
    else
      EXPECT_ERR(r, c.wantErr);
  }
  EXPECT_ERR(update::detail::checkSignerBase64("not base64!", pub),
             "read the signer certificate: illegal base64 data");
  EXPECT_ERR(update::detail::checkSignerBase64("", pub), "read the signer certificate: illegal base64 data");
  EXPECT_ERR(update::detail::checkSignerBase64("QUJD", pub),
             "read the signer certificate: not an X.509 certificate");
}

}  // namespace
