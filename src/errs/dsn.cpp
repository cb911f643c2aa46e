#include <algorithm>
#include <cctype>

#include "errs/client.hpp"

namespace errs {

namespace {

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

base::Result<DSN> parseDSN(std::string_view text) {
  if (text.empty()) return base::fail("empty DSN");
  for (unsigned char c : text)
    if (c <= ' ' || c == 0x7f || c == '?' || c == '#') return base::fail("DSN holds a character it may not");

  DSN d;
  auto sep = text.find("://");
  if (sep == std::string_view::npos) return base::fail("DSN has no scheme");
  for (char c : text.substr(0, sep))
    d.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (d.scheme != "http" && d.scheme != "https") return base::fail("DSN scheme is not http or https");

  std::string_view rest = text.substr(sep + 3);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return base::fail("DSN has no project id");
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = rest.substr(slash);

  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return base::fail("DSN has no public key");
  std::string_view user = authority.substr(0, at);
  std::string_view hostport = authority.substr(at + 1);
  auto colon = user.find(':');
  d.publicKey = user.substr(0, colon);
  if (colon != std::string_view::npos) d.secretKey = user.substr(colon + 1);
  if (d.publicKey.empty()) return base::fail("DSN has no public key");

  std::string_view portText;
  bool hasPort = false;
  if (!hostport.empty() && hostport.front() == '[') {
    auto close = hostport.find(']');
    if (close == std::string_view::npos) return base::fail("DSN host is not valid");
    d.host = hostport.substr(0, close + 1);
    std::string_view after = hostport.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return base::fail("DSN host is not valid");
      hasPort = true;
      portText = after.substr(1);
    }
  } else {
    auto c = hostport.rfind(':');
    d.host = hostport.substr(0, c);
    if (c != std::string_view::npos) {
      hasPort = true;
      portText = hostport.substr(c + 1);
    }
  }
  if (d.host.empty() || d.host == "[]") return base::fail("DSN has no host");
  if (d.host.find_first_of("@:[]") != std::string::npos && d.host.front() != '[')
    return base::fail("DSN host is not valid");
  if (hasPort) {
    if (!allDigits(portText) || portText.size() > 5 || std::stoi(std::string(portText)) == 0 ||
        std::stoi(std::string(portText)) > 65535)
      return base::fail("DSN port is not valid");
    d.port = portText;
  }

  auto last = path.rfind('/');
  d.pathPrefix = path.substr(0, last + 1);
  d.projectID = path.substr(last + 1);
  if (d.projectID.empty()) return base::fail("DSN has no project id");
  if (d.pathPrefix.find("//") != std::string::npos) return base::fail("DSN path is not valid");
  return d;
}

std::string DSN::envelopeURL() const {
  return scheme + "://" + host + (port.empty() ? "" : ":" + port) + pathPrefix + "api/" + projectID +
         "/envelope/";
}

std::string DSN::authHeader(std::string_view clientVersion) const {
  std::string h = "Sentry sentry_version=7, sentry_client=velkora/" + std::string(clientVersion) +
                  ", sentry_key=" + publicKey;
  if (!secretKey.empty()) h += ", sentry_secret=" + secretKey;
  return h;
}

}  // namespace errs
