#pragma once
// Errors are values: a message built by wrapping, plus the identity of the
// sentinel it started from so callers can recognise it through any wrapping.
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace base {

/// A named error whose identity (its address) survives wrapping.
struct Sentinel {
  std::string_view text;
};

/// An error value: user-facing text and, optionally, the sentinel it wraps.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : msg_(std::move(message)) {}
  /// An error that is the sentinel itself; its text is the sentinel's text.
  Error(const Sentinel& s) : msg_(s.text), sentinel_(&s) {}  // NOLINT(implicit)

  const std::string& message() const { return msg_; }
  /// "context: message", keeping the sentinel identity.
  Error wrap(std::string_view context) const {
    Error e(std::string(context) + ": " + msg_);
    e.sentinel_ = sentinel_;
    return e;
  }
  /// True when this error is, or wraps, the given sentinel.
  bool is(const Sentinel& s) const { return sentinel_ == &s; }

 private:
  std::string msg_;
  const Sentinel* sentinel_ = nullptr;
};

template <class T>
using Result = tl::expected<T, Error>;

/// Shorthand for returning a failure: `return base::fail("bad input");`
inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error(std::move(message)));
}
inline tl::unexpected<Error> fail(Error e) { return tl::unexpected<Error>(std::move(e)); }

/// Wraps a failed result's error with a context; passes success through.
template <class T>
Result<T> wrap(Result<T> r, std::string_view context) {
  if (r) return r;
  return tl::unexpected<Error>(r.error().wrap(context));
}

}  // namespace base
