#include "plist/tokenizer.h"

#include <cstring>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include "plist/encoding.h"
#include "plist/markup.h"

namespace halvorix::plist {
namespace {

// Large enough to parse ordinary property lists in one go, small enough that a huge input is
// not tokenized past the value the reader wants.
constexpr std::size_t kChunkSize = 64 * 1024;

void initOnce() {
  // xmlInitParser is not safe to race with itself; a function-local static runs it exactly once.
  static const bool initialized = [] {
    xmlInitParser();
    return true;
  }();
  (void)initialized;
}

Tokenizer* self(void* ctx) { return static_cast<Tokenizer*>(ctx); }

std::string_view view(const xmlChar* s) { return s ? std::string_view(reinterpret_cast<const char*>(s)) : ""; }

void startElement(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int, const xmlChar**, int,
                  int, const xmlChar**) {
  self(ctx)->onStart(view(localname));
}

void endElement(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*) {
  self(ctx)->onEnd(view(localname));
}

void characters(void* ctx, const xmlChar* ch, int len) {
  self(ctx)->onText(std::string_view(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len)));
}

void structuredError(void* ctx, xmlErrorPtr err) {
  if (err == nullptr || err->level < XML_ERR_ERROR) return;
  self(ctx)->onError(err->line, err->message ? err->message : "");
}

// Entities declared in the document are never stored, so no reference can expand, recurse or
// pull in a file; the predefined ones (&amp; and so on) are resolved by the parser itself.
void ignoreEntityDecl(void*, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {}
xmlEntityPtr noEntity(void*, const xmlChar*) { return nullptr; }
xmlParserInputPtr noResolve(void*, const xmlChar*, const xmlChar*) { return nullptr; }

xmlSAXHandler makeHandler() {
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = startElement;
  sax.endElementNs = endElement;
  sax.characters = characters;
  sax.ignorableWhitespace = characters;
  sax.cdataBlock = characters;
  sax.entityDecl = ignoreEntityDecl;
  sax.getEntity = noEntity;
  sax.getParameterEntity = noEntity;
  sax.resolveEntity = noResolve;
  sax.serror = structuredError;
  return sax;
}

// Lenient, never on the network, quiet; and deliberately without XML_PARSE_NOENT,
// XML_PARSE_DTDLOAD, XML_PARSE_DTDATTR and XML_PARSE_DTDVALID, which would expand entities or
// load outside files.
constexpr int kOptions = XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

}  // namespace

struct Tokenizer::Parser {
  xmlSAXHandler sax;
  xmlParserCtxtPtr ctxt = nullptr;
  ~Parser() {
    if (ctxt == nullptr) return;
    if (ctxt->myDoc != nullptr) xmlFreeDoc(ctxt->myDoc);
    xmlFreeParserCtxt(ctxt);
  }
};

Tokenizer::Tokenizer(std::string_view input) : parser_(std::make_unique<Parser>()) {
  initOnce();
  auto utf8 = toUtf8(input);
  if (!utf8) {
    failure_ = utf8.error();
    finished_ = true;
    return;
  }
  normalizeLineEnds(*utf8);
  input_ = prepareMarkup(*utf8);
  rest_ = input_;
  parser_->sax = makeHandler();
  parser_->ctxt = xmlCreatePushParserCtxt(&parser_->sax, this, nullptr, 0, nullptr);
  if (parser_->ctxt == nullptr) {
    failure_ = Error::New("xml: cannot create parser");
    finished_ = true;
    return;
  }
  xmlCtxtUseOptions(parser_->ctxt, kOptions);
}

Tokenizer::~Tokenizer() = default;

namespace {

// An undeclared prefix can leave the qualified name in place; keep only the local part.
std::string localPart(std::string_view name) {
  if (auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return std::string(name);
}

}  // namespace

void Tokenizer::onStart(std::string_view localName) {
  ++depth_;
  queue_.push_back(Token{Token::Kind::Start, localPart(localName)});
}

void Tokenizer::onEnd(std::string_view localName) {
  --depth_;
  queue_.push_back(Token{Token::Kind::End, localPart(localName)});
}

void Tokenizer::onText(std::string_view text) {
  if (text.empty()) return;
  // Adjacent pieces of character data become one token.
  if (!queue_.empty() && queue_.back().kind == Token::Kind::Text) {
    queue_.back().text.append(text);
  } else {
    queue_.push_back(Token{Token::Kind::Text, std::string(text)});
  }
}

void Tokenizer::onError(int line, std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.remove_suffix(1);
  lastErrorLine_ = line;
  lastError_.assign(message);
  if (!lastError_.empty() && lastError_[0] >= 'A' && lastError_[0] <= 'Z') lastError_[0] += 'a' - 'A';
}

void Tokenizer::feed() {
  xmlParserCtxtPtr ctxt = parser_->ctxt;
  std::size_t n = std::min(rest_.size(), kChunkSize);
  xmlParseChunk(ctxt, rest_.data(), static_cast<int>(n), 0);
  rest_.remove_prefix(n);
  if (ctxt->instate == XML_PARSER_EOF) {
    // The parser gave up before the end of the input.
    finished_ = true;
    if (lastError_.empty()) lastError_ = "parser stopped";
    failure_ = errors::Errorf("xml syntax error on line {}: {}", lastErrorLine_, lastError_);
    return;
  }
  if (!rest_.empty()) return;
  xmlParseChunk(ctxt, nullptr, 0, 1);
  finished_ = true;
  // What the parser reports at the very end (premature end, extra content) comes down to
  // whether elements are still open.
  if (depth_ > 0) {
    failure_ = errors::Errorf("xml syntax error on line {}: unexpected end of input", ctxt->input ? ctxt->input->line : 0);
  }
}

Result<std::optional<Token>> Tokenizer::Next() {
  while (queue_.empty() && !finished_) feed();
  if (!queue_.empty()) {
    Token token = std::move(queue_.front());
    queue_.pop_front();
    return token;
  }
  if (failure_) return Fail(failure_);
  return std::nullopt;
}

}  // namespace halvorix::plist
