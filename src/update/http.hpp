#pragma once
// HTTP GET for the update check and the download.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "update/update.hpp"

namespace update::detail {

/// Receives the body of a 200 answer chunk by chunk; returning false stops the
/// transfer early (not an error: the caller has read what it needs).
using BodySink = std::function<bool(std::string_view chunk)>;

/// GETs `url`, following redirects, with a time limit on the whole exchange.
/// Returns the final status; the body reaches `sink` only when it is 200.
/// Fails with the transport's message.
base::Result<long> httpGet(const std::string& url, std::chrono::milliseconds limit, const BodySink& sink,
                           const Progress& progress = {});

}  // namespace update::detail
