// Error values: cheap, immutable, with an optional cause, identity and typed payload.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace halvorix {

class Error {
 public:
  // The empty error: "no error". Only errors that hold a node are failures.
  Error() = default;

  // A plain error with this text.
  static Error New(std::string text);
  // A sentinel: an error compared by identity (errors::Is), such as "not enrolled".
  static Error Sentinel(std::string text);
  // An error carrying a typed value that errors::As<T> finds again.
  template <typename T>
  static Error WithPayload(std::string text, T payload, Error cause = {}) {
    return Make(std::move(text), {std::move(cause)}, std::any(std::move(payload)));
  }
  // An error whose text is `text` (normally the cause's text with context in front) and whose
  // cause stays reachable for Is and As.
  static Error Wrap(std::string text, Error cause);
  // Several failures as one: their texts on separate lines, every one of them reachable for Is
  // and As. Empty errors are left out; a single failure is returned as it is.
  static Error Join(std::vector<Error> errs);

  explicit operator bool() const { return node_ != nullptr; }
  // The full text; empty for the empty error.
  const std::string& Text() const;
  // The (first) cause; the empty error when there is none.
  const Error& Cause() const;
  // Every direct cause: one for a wrapped error, several for a joined one.
  std::span<const Error> Causes() const;

  bool SameAs(const Error& other) const { return node_ && node_ == other.node_; }
  const std::any* Payload() const { return PayloadOf(); }

 private:
  struct Node;
  static Error Make(std::string text, std::vector<Error> causes, std::any payload);
  const std::any* PayloadOf() const;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

// The errno behind a failed system call.
struct Errno {
  int code = 0;
};

namespace errors {

// fmt-formatted text.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error::New(fmt::format(format, std::forward<Args>(args)...));
}

// fmt-formatted text around a cause; pass the cause among the arguments where its text goes:
// Wrapf(err, "read {}: {}", path, err).
template <typename... Args>
Error Wrapf(const Error& cause, fmt::format_string<Args...> format, Args&&... args) {
  return Error::Wrap(fmt::format(format, std::forward<Args>(args)...), cause);
}

// Whether err or any of its causes, however deep and through every joined branch, is target (by
// identity).
bool Is(const Error& err, const Error& target);

// The first payload of type T in err or its causes (depth first, joined branches in order), or
// null.
template <typename T>
const T* As(const Error& err) {
  if (!err) return nullptr;
  if (const auto* value = std::any_cast<T>(err.Payload())) return value;
  for (const Error& cause : err.Causes()) {
    if (const T* value = As<T>(cause)) return value;
  }
  return nullptr;
}

// Lower-case text of an errno value: "no such file or directory".
std::string ErrnoText(int code);
// An error with the errno text and an Errno payload.
Error FromErrno(int code);
// "op path: errno text", like "open /x: no such file or directory", with the Errno payload.
Error PathError(std::string_view op, std::string_view path, int code);

}  // namespace errors
}  // namespace halvorix

template <>
struct fmt::formatter<halvorix::Error> : fmt::formatter<std::string_view> {
  auto format(const halvorix::Error& err, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(err.Text(), ctx);
  }
};
