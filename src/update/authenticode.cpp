#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <memory>

#include "base/textform.hpp"
#include "platform/platform.hpp"
#include "update/internal.hpp"

#ifndef VELKORA_PUBLISHER
#define VELKORA_PUBLISHER "Velkora"
#endif

namespace update::detail {

std::string_view publisherName() { return VELKORA_PUBLISHER; }

std::string signatureScript(const fs::path& path) {
  return "$s = Get-AuthenticodeSignature -LiteralPath " + psQuote(platform::pathText(path)) +
         "; $s.Status.ToString(); if ($s.SignerCertificate) { "
         "[Convert]::ToBase64String($s.SignerCertificate.RawData) } else { '' }; $s.StatusMessage";
}

base::Result<std::string> parseSignatureOutput(std::string_view output) {
  std::string text;
  for (size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n') continue;
    text += output[i];
  }
  auto first = text.find('\n');
  auto second = first == std::string::npos ? first : text.find('\n', first + 1);
  if (second == std::string::npos)
    return base::fail("check the signature: unexpected output " + base::quote(output));
  auto status = base::trimSpace(std::string_view(text).substr(0, first));
  auto cert = base::trimSpace(std::string_view(text).substr(first + 1, second - first - 1));
  auto message = base::trimSpace(std::string_view(text).substr(second + 1));
  if (status != "Valid")
    return base::fail("signature is " + std::string(status) + ": " + std::string(message));
  return std::string(cert);
}

namespace {

// Standard Base64 with padding; nullopt on anything else.
std::optional<std::string> decodeBase64(std::string_view s) {
  if (s.empty() || s.size() % 4 != 0) return std::nullopt;
  std::string out(s.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock keeps the padding's zero bytes.
  size_t pad = (s.size() >= 1 && s.back() == '=') + (s.size() >= 2 && s[s.size() - 2] == '=');
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string entryText(const X509_NAME_ENTRY* e) {
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(e);
  unsigned char* utf8 = nullptr;
  int len = ASN1_STRING_to_UTF8(&utf8, data);
  if (len < 0) return "";
  std::string s(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
  OPENSSL_free(utf8);
  return s;
}

std::string rfc2253(X509_NAME* name) {
  std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio) return "";
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

}  // namespace

base::Result<void> checkSigner(std::string_view der, std::string_view publisher) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509, void (*)(X509*)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())),
                                              X509_free);
  if (!cert) return base::fail("read the signer certificate: not an X.509 certificate");
  X509_NAME* subject = X509_get_subject_name(cert.get());
  bool cnOK = false, orgOK = false;
  int commonNames = 0;
  for (int i = 0; i < X509_NAME_entry_count(subject); ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(subject, i);
    int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(e));
    if (nid == NID_commonName) {
      // The last common name is the one that names the subject.
      ++commonNames;
      cnOK = entryText(e) == publisher;
    } else if (nid == NID_organizationName && entryText(e) == publisher) {
      orgOK = true;
    }
  }
  if (commonNames > 0 && cnOK && orgOK) return {};
  return base::fail("signed by " + base::quote(rfc2253(subject)) + ", not " + std::string(publisher));
}

base::Result<void> checkSignerBase64(std::string_view base64, std::string_view publisher) {
  auto der = decodeBase64(base64);
  if (!der) return base::fail("read the signer certificate: illegal base64 data");
  return checkSigner(*der, publisher);
}

base::Result<void> verifyAuthenticode(const fs::path& path) {
  auto run =
      platform::runCapture("powershell", {"-NoProfile", "-NonInteractive", "-Command", signatureScript(path)},
                           1 << 20, std::chrono::seconds(60));
  if (!run) return base::fail(run.error().wrap("check the signature"));
  if (run->exitCode != 0)
    return base::fail("check the signature: powershell exited with status " + std::to_string(run->exitCode));
  auto cert = parseSignatureOutput(run->output);
  if (!cert) return base::fail(cert.error());
  return checkSignerBase64(*cert, publisherName());
}

}  // namespace update::detail
