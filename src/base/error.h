#pragma once

#include <memory>
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace orvik {

// An error value: the message shown to the user and, when it wraps another
// error, that error as its cause. Message already holds the cause's text
// ("start session decode: " + cause.Message).
struct error {
  std::string Message;
  std::shared_ptr<const error> Cause;
};

/// Returns an error with the given message and no cause.
inline error makeError(std::string message) { return error{std::move(message), nullptr}; }

/// Returns prefix + cause.Message, keeping cause attached.
inline error wrapError(std::string prefix, error cause) {
  std::string message = std::move(prefix) + cause.Message;
  return error{std::move(message), std::make_shared<const error>(std::move(cause))};
}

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

inline tl::unexpected<error> fail(std::string message) { return tl::unexpected(makeError(std::move(message))); }
inline tl::unexpected<error> fail(error e) { return tl::unexpected(std::move(e)); }

}  // namespace orvik
