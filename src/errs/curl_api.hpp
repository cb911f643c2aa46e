#pragma once
// libcurl for the parts of Velkora that speak HTTP (error reporting, updates).
// It is loaded on first use, not at start: its dependency tree (TLS,
// Kerberos, LDAP, ...) costs every start of the MCP server although HTTP is
// only needed when something is sent. Builds that link libcurl in (the static
// Windows build) get the same table filled from the linked library.
#include <curl/curl.h>

#include "base/error.hpp"

namespace errs {

/// The libcurl entry points Velkora uses, named after the library's own.
struct CurlAPI {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

/// libcurl, loaded and globally initialised by the first call; every call
/// after returns the same table or the same failure ("load libcurl: …").
/// Safe to call from several threads at once.
base::Result<const CurlAPI*> loadCurl();

}  // namespace errs
