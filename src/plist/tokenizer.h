// A lenient, pull-style XML tokenizer over libxml2's push parser.
//
// It yields start elements (local name only: prefixes and attributes are dropped), end elements
// and character data (CDATA included, character and predefined entity references resolved);
// comments, processing instructions and the document type are skipped. Input is parsed lazily,
// one chunk at a time, so content after the point where the reader stops is normally never seen.
//
// The input is first made UTF-8 with XML's line ends (toUtf8, normalizeLineEnds; a document in
// UTF-16 or UTF-32 that does not convert is an error), then goes through prepareMarkup: text
// before the first element is skipped, and a stray "&" or a reference to an unknown entity is
// kept as the literal text.
//
// Hostile input: nothing is ever fetched or read from disk (no DTD loading, no external
// entities), entities declared in the document are not expanded (a reference to one stays as
// written), and recoverable errors such as a mismatched end tag are tolerated. The tokenizer fails only when the parser gives up, or when the input ends while an
// element is still open.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace halvorix::plist {

struct Token {
  enum class Kind { Start, End, Text };
  Kind kind;
  std::string text;  // the local name for Start and End, the characters for Text
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view input);
  ~Tokenizer();
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  // The next token; nullopt once the input is used up; an error when the document is broken
  // beyond repair before this point.
  Result<std::optional<Token>> Next();

  // Callbacks from the parser (public so that the C callbacks can reach them).
  void onStart(std::string_view localName);
  void onEnd(std::string_view localName);
  void onText(std::string_view text);
  void onError(int line, std::string_view message);

 private:
  void feed();

  struct Parser;
  std::unique_ptr<Parser> parser_;
  std::string input_;
  std::string_view rest_;  // input not yet handed to the parser
  bool finished_ = false;  // the parser has seen all it will see
  std::deque<Token> queue_;
  long depth_ = 0;  // elements open in the parser's view
  Error failure_;   // set when the parser gave up
  int lastErrorLine_ = 0;
  std::string lastError_;
};

}  // namespace halvorix::plist
