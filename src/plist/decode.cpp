/*
 * Turns the token stream of a property list into a Value tree by recursive descent. Decode looks
 * for the root's start tag and passes it to decodeValue, which sends containers to decodeDict or
 * decodeArray and the text of scalars to the convert functions. They all advance one shared
 * Tokenizer, so each reader must consume its own element's end tag before it returns; otherwise
 * the caller would take that tag for its own. The first error is returned straight up through the
 * callers.
 */
#include "plist/decode.h"

#include "plist/convert.h"
#include "plist/tokenizer.h"

namespace halvorix::plist {
namespace {

// Deep enough for any real property list, shallow enough that hostile nesting cannot exhaust
// the stack.
constexpr int kMaxDepth = 512;

Error unexpectedEnd() { return Error::New("xml syntax error: unexpected end of input"); }

Result<Value> decodeValue(Tokenizer& tok, const std::string& name, int depth);

// Gathers character data up to the end of the current element.
Result<std::string> readText(Tokenizer& tok) {
  // Character data can arrive in pieces, split by a comment or a CDATA section, so the pieces are
  // joined: 4<!-- x -->2 reads as 42.
  std::string text;
  for (;;) {
    auto token = tok.Next();
    if (!token) return Fail(token.error());
    if (!*token) return Fail(unexpectedEnd());
    switch ((*token)->kind) {
      case Token::Kind::End:
        return text;
      case Token::Kind::Start:
        return Fail(errors::Errorf("plist: unexpected <{}> inside a scalar", (*token)->text));
      case Token::Kind::Text:
        text += (*token)->text;
        break;
    }
  }
}

// Skips everything up to the end of the current element, nested elements included.
Result<void> skipElement(Tokenizer& tok) {
  // Starts at 1 for the element already opened. <true>no<x>y</x></true> runs 1, 2, 1, 0.
  long open = 1;
  while (open > 0) {
    auto token = tok.Next();
    if (!token) return Fail(token.error());
    if (!*token) return Fail(unexpectedEnd());
    if ((*token)->kind == Token::Kind::Start) ++open;
    if ((*token)->kind == Token::Kind::End) --open;
  }
  return {};
}

Result<Dict> decodeDict(Tokenizer& tok, int depth) {
  Dict dict;
  std::optional<std::string> key;
  for (;;) {
    auto token = tok.Next();
    if (!token) return Fail(token.error());
    if (!*token) return Fail(unexpectedEnd());
    Token& t = **token;
    if (t.kind == Token::Kind::End) return dict;  // a key still pending is dropped
    if (t.kind != Token::Kind::Start) continue;
    if (t.text == "key") {
      auto text = readText(tok);
      if (!text) return Fail(text.error());
      key = std::move(*text);
      continue;
    }
    auto value = decodeValue(tok, t.text, depth + 1);
    if (!value) return Fail(value.error());
    // Checked only after the value is decoded, so an error inside the value is reported before the
    // missing key.
    if (!key) return Fail(Error::New("plist: dict value without a key"));
    dict.insert_or_assign(std::move(*key), std::move(*value));
    // Moving the string out leaves the optional engaged. Without the reset, the next value lacking
    // a key would be stored instead of refused.
    key.reset();
  }
}

Result<Array> decodeArray(Tokenizer& tok, int depth) {
  Array array;
  for (;;) {
    auto token = tok.Next();
    if (!token) return Fail(token.error());
    if (!*token) return Fail(unexpectedEnd());
    Token& t = **token;
    if (t.kind == Token::Kind::End) return array;
    if (t.kind != Token::Kind::Start) continue;
    auto value = decodeValue(tok, t.text, depth + 1);
    if (!value) return Fail(value.error());
    array.push_back(std::move(*value));
  }
}

template <typename T>
Result<Value> toValue(Result<T> r) {
  if (!r) return Fail(r.error());
  return Value(std::move(*r));
}

// Reads the rest of the element whose start (local name `name`) was just read.
Result<Value> decodeValue(Tokenizer& tok, const std::string& name, int depth) {
  // The root is level 1, so 512 levels pass and the 513th fails before it recurses.
  if (depth > kMaxDepth) return Fail(errors::Errorf("plist: nesting deeper than {} levels", kMaxDepth));
  if (name == "dict") return toValue(decodeDict(tok, depth));
  if (name == "array") return toValue(decodeArray(tok, depth));
  if (name == "true" || name == "false") {
    auto skipped = skipElement(tok);
    if (!skipped) return Fail(skipped.error());
    return Value(name == "true");
  }
  // Unknown elements are read as scalars too, so a child inside one is reported before the unknown
  // name.
  auto text = readText(tok);
  if (!text) return Fail(text.error());
  if (name == "string") return Value(std::move(*text));
  if (name == "integer") return toValue(parseInteger(*text));
  if (name == "real") return toValue(parseReal(*text));
  if (name == "date") return toValue(parseDate(*text));
  if (name == "data") return toValue(parseData(*text));
  return Fail(errors::Errorf("plist: unknown element <{}>", name));
}

}  // namespace

Result<Value> Decode(std::string_view data) {
  Tokenizer tok(data);
  for (;;) {
    auto token = tok.Next();
    // Only errors met before the root get this prefix; those from decodeValue are returned
    // unchanged.
    if (!token) return Fail(errors::Wrapf(token.error(), "plist: {}", token.error()));
    if (!*token) return Fail(Error::New("plist: no root value"));
    Token& t = **token;
    // Only start elements matter here, and the <plist> wrapper is passed over.
    if (t.kind != Token::Kind::Start || t.text == "plist") continue;
    return decodeValue(tok, t.text, 1);
  }
}

}  // namespace halvorix::plist
