#include "errs/curl_api.hpp"

#ifndef VELKORA_CURL_LINKED
#include <string>
#include <vector>

#include "platform/platform.hpp"
#endif

namespace errs {
namespace {

using GlobalInit = decltype(&::curl_global_init);

struct Loaded {
  CurlAPI api{};
  GlobalInit init = nullptr;
};

#ifdef VELKORA_CURL_LINKED

base::Result<Loaded> bindAll() {
  return Loaded{
      {&::curl_easy_init, &::curl_easy_cleanup, &::curl_easy_reset, &::curl_easy_setopt, &::curl_easy_perform,
       &::curl_easy_getinfo, &::curl_easy_strerror, &::curl_slist_append, &::curl_slist_free_all},
      &::curl_global_init};
}

#else

// The names the system's libcurl goes by (ABI 4 throughout): Debian's two
// TLS flavours, macOS, and the usual Windows builds.
const std::vector<std::string> kNames = {"libcurl.so.4",    "libcurl-gnutls.so.4", "libcurl.4.dylib",
                                         "libcurl-x64.dll", "libcurl-4.dll",       "libcurl.dll"};

template <typename F>
void take(void* lib, F& fn, const char* name, std::string& missing) {
  fn = reinterpret_cast<F>(platform::librarySymbol(lib, name));
  if (!fn && missing.empty()) missing = name;
}

base::Result<Loaded> bindAll() {
  auto lib = platform::openLibrary(kNames);
  if (!lib) return base::fail(lib.error());
  Loaded l;
  std::string missing;
  take(*lib, l.api.easy_init, "curl_easy_init", missing);
  take(*lib, l.api.easy_cleanup, "curl_easy_cleanup", missing);
  take(*lib, l.api.easy_reset, "curl_easy_reset", missing);
  take(*lib, l.api.easy_setopt, "curl_easy_setopt", missing);
  take(*lib, l.api.easy_perform, "curl_easy_perform", missing);
  take(*lib, l.api.easy_getinfo, "curl_easy_getinfo", missing);
  take(*lib, l.api.easy_strerror, "curl_easy_strerror", missing);
  take(*lib, l.api.slist_append, "curl_slist_append", missing);
  take(*lib, l.api.slist_free_all, "curl_slist_free_all", missing);
  take(*lib, l.init, "curl_global_init", missing);
  if (!missing.empty()) return base::fail("no " + missing + " in the library");
  return l;
}

#endif

struct State {
  CurlAPI api{};
  base::Result<void> status;
};

State load() {
  State s;
  auto loaded = bindAll();
  if (!loaded) {
    s.status = base::fail(loaded.error().wrap("load libcurl"));
    return s;
  }
  s.api = loaded->api;
  if (CURLcode rc = loaded->init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    s.status = base::fail("load libcurl: global init: " + std::string(s.api.easy_strerror(rc)));
  return s;
}

}  // namespace

base::Result<const CurlAPI*> loadCurl() {
  // Built once, by whichever thread comes first; the others wait for it.
  static const State kState = load();
  if (!kState.status) return base::fail(kState.status.error());
  return &kState.api;
}

}  // namespace errs
