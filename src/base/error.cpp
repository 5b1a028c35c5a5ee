#include "base/error.h"

#include <cctype>
#include <cstring>

namespace halvorix {

namespace {
const std::string& EmptyText() {
  static const std::string empty;
  return empty;
}
const Error& NoError() {
  static const Error none;
  return none;
}
}  // namespace

struct Error::Node {
  std::string text;
  std::vector<Error> causes;  // never holds an empty error
  std::any payload;
};

Error Error::Make(std::string text, std::vector<Error> causes, std::any payload) {
  std::erase_if(causes, [](const Error& e) { return !e; });
  return Error(std::make_shared<const Node>(Node{std::move(text), std::move(causes), std::move(payload)}));
}

const std::any* Error::PayloadOf() const { return node_ ? &node_->payload : nullptr; }

Error Error::New(std::string text) { return Make(std::move(text), {}, std::any()); }

Error Error::Sentinel(std::string text) { return New(std::move(text)); }

Error Error::Wrap(std::string text, Error cause) { return Make(std::move(text), {std::move(cause)}, std::any()); }

Error Error::Join(std::vector<Error> errs) {
  std::erase_if(errs, [](const Error& e) { return !e; });
  if (errs.empty()) return Error();
  if (errs.size() == 1) return errs.front();
  std::string text;
  for (const Error& e : errs) {
    if (!text.empty()) text += '\n';
    text += e.Text();
  }
  return Make(std::move(text), std::move(errs), std::any());
}

const std::string& Error::Text() const { return node_ ? node_->text : EmptyText(); }

const Error& Error::Cause() const { return node_ && !node_->causes.empty() ? node_->causes.front() : NoError(); }

std::span<const Error> Error::Causes() const {
  if (!node_) return {};
  return node_->causes;
}

namespace errors {

bool Is(const Error& err, const Error& target) {
  if (!target) return !err;
  if (err.SameAs(target)) return true;
  for (const Error& cause : err.Causes()) {
    if (Is(cause, target)) return true;
  }
  return false;
}

std::string ErrnoText(int code) {
  char buffer[256];
  std::string text;
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  text = strerror_r(code, buffer, sizeof buffer);
#else
  if (strerror_r(code, buffer, sizeof buffer) != 0) {
    text = "errno " + std::to_string(code);
  } else {
    text = buffer;
  }
#endif
  if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
      !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1])))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error FromErrno(int code) { return Error::WithPayload(ErrnoText(code), Errno{code}); }

Error PathError(std::string_view op, std::string_view path, int code) {
  return Error::WithPayload(fmt::format("{} {}: {}", op, path, ErrnoText(code)), Errno{code});
}

}  // namespace errors
}  // namespace halvorix
