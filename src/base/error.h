#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace orvik {

// An error value: the message shown to the user. A wrapped error's message
// holds its cause's text after a prefix ("start session decode: " + cause),
// which is all of the cause that anyone reads.
struct error {
  std::string Message;
};

/// Returns prefix + cause.Message.
inline error wrapError(std::string prefix, const error& cause) { return error{std::move(prefix) + cause.Message}; }

/// The value of an operation that can fail, or its error. Marked
/// [[nodiscard]]: ignoring a result or a status does not compile quietly.
template <class T>
class [[nodiscard]] result : public tl::expected<T, error> {
 public:
  using base = tl::expected<T, error>;
  using base::base;
  result() = default;
  result(const base& other) : base(other) {}
  result(base&& other) : base(std::move(other)) {}
};

// An operation that returns nothing but can fail.
using status = result<void>;

// The one way to return a failure: return fail("message") or fail(error).
inline tl::unexpected<error> fail(std::string message) { return tl::unexpected(error{std::move(message)}); }
inline tl::unexpected<error> fail(error e) { return tl::unexpected(std::move(e)); }

}  // namespace orvik
