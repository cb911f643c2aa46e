#include "update/http.hpp"

#include <memory>

#include "errs/curl_api.hpp"

namespace update::detail {
namespace {

struct Transfer {
  const errs::CurlAPI* api = nullptr;
  CURL* curl = nullptr;
  const BodySink* sink = nullptr;
  const Progress* progress = nullptr;
  long status = 0;
  bool stoppedBySink = false;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->status == 0) t->api->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
  // Only a 200 body is wanted; stopping here keeps an error page off the disk.
  if (t->status != 200) return 0;
  if (!(*t->sink)(std::string_view(data, size * n))) {
    t->stoppedBySink = true;
    return 0;
  }
  return size * n;
}

int onProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (*t->progress && dlnow > 0) (*t->progress)(dlnow, dltotal > 0 ? dltotal : -1);
  return 0;
}

}  // namespace

base::Result<long> httpGet(const std::string& url, std::chrono::milliseconds limit, const BodySink& sink,
                           const Progress& progress) {
  // The same lazily loaded libcurl as error reporting: nothing is loaded
  // before the first update check.
  auto loaded = errs::loadCurl();
  if (!loaded) return base::fail(loaded.error().wrap("GET " + url));
  const errs::CurlAPI& api = **loaded;
  std::unique_ptr<CURL, decltype(api.easy_cleanup)> curl(api.easy_init(), api.easy_cleanup);
  if (!curl) return base::fail("GET " + url + ": could not start an HTTP transfer");
  Transfer t;
  t.api = &api;
  t.curl = curl.get();
  t.sink = &sink;
  t.progress = &progress;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  api.easy_setopt(c, CURLOPT_URL, url.c_str());
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  api.easy_setopt(c, CURLOPT_USERAGENT, "velkora-update");
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &t);
  api.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  api.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  api.easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  CURLcode rc = api.easy_perform(c);
  long status = 0;
  api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && (t.stoppedBySink || status != 200))) return status;
  std::string text = errbuf[0] ? std::string(errbuf) : std::string(api.easy_strerror(rc));
  return base::fail("GET " + url + ": " + text);
}

}  // namespace update::detail
