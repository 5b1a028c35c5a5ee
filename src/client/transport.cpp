#include "client/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace halvorix::client {

namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the callbacks collect during one exchange.
struct Exchange {
  std::size_t maxBody = 0;
  std::string body;
  bool cut = false;
  int status = 0;            // of the latest status line
  bool headersDone = false;  // the final answer's headers are complete
  std::optional<std::string> retryAfter;
};

std::string_view TrimLine(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  // Lines after the final answer's headers are trailers of a chunked body, not headers.
  if (exchange->headersDone) return line.size();
  if (line.starts_with("HTTP/")) {
    // A new answer begins (after a 1xx, or the first one): forget the previous one's headers.
    exchange->status = 0;
    exchange->headersDone = false;
    exchange->retryAfter.reset();
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      int status = 0;
      for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') break;
        status = status * 10 + (line[i] - '0');
      }
      exchange->status = status;
    }
    return line.size();
  }
  const auto trimmed = TrimLine(line);
  if (trimmed.empty()) {
    if (exchange->status >= 200) exchange->headersDone = true;
    return line.size();
  }
  const auto colon = trimmed.find(':');
  if (colon != std::string_view::npos && !exchange->retryAfter && EqualFold(trimmed.substr(0, colon), "Retry-After")) {
    exchange->retryAfter = std::string(TrimLine(trimmed.substr(colon + 1)));
  }
  return line.size();
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t n = size * count;
  const size_t room = exchange->maxBody - exchange->body.size();
  if (n > room) {
    // Keep what fits and stop the transfer: the rest is never read.
    exchange->body.append(data, room);
    exchange->cut = true;
    return room;
  }
  exchange->body.append(data, n);
  return n;
}

Error CurlError(CURLcode code, const char* detail) {
  std::string text = detail && *detail ? detail : curl_easy_strerror(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Lower-case a plain first word ("Failed to connect"), not a name ("SSL", "OpenSSL/3.0").
  const std::string_view first = std::string_view(text).substr(0, text.find(' '));
  const bool plainWord = first.size() >= 2 && std::isupper(static_cast<unsigned char>(first[0])) &&
                         std::all_of(first.begin() + 1, first.end(), [](char c) {
                           return std::islower(static_cast<unsigned char>(c)) || c == '\'';
                         });
  if (plainWord) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return Error::New(std::move(text));
}

// Lets a context's cancellation wake the poll loop; cleared before the multi handle goes away,
// because a cancellation may arrive from another thread at any time.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;
};

// Only http and https, ever. The text form of this option came in libcurl 7.85 and the number
// form is deprecated since then, so the library present at run time decides (macOS 12 ships
// 7.77-7.79, whatever the headers this was built with say).
CURLcode limitToHTTP(CURL* h) {
  constexpr unsigned protocolsStrSince = 0x075500;
  if (curl_version_info(CURLVERSION_NOW)->version_num >= protocolsStrSince) {
    return curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return curl_easy_setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#pragma GCC diagnostic pop
}

}  // namespace

void ensureCurl() {
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)initialised;
}

std::expected<HttpAnswer, TransportFailure> Perform(const Context& ctx, const HttpRequest& request,
                                                    const TransportOptions& options) {
  using Stage = TransportFailure::Stage;
  const auto fail = [](Stage stage, Error cause) {
    return std::unexpected(TransportFailure{stage, std::move(cause)});
  };
  ensureCurl();
  if (Error err = ctx.Err()) return fail(Stage::Send, err);

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return fail(Stage::Send, Error::New("could not set up the HTTP client"));

  Exchange exchange;
  exchange.maxBody = options.MaxBody;
  char detail[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const std::string& header : request.Headers) {
    curl_slist* next = curl_slist_append(headers.get(), header.c_str());
    if (!next) return fail(Stage::Send, Error::New("could not set up the HTTP client"));
    (void)headers.release();
    headers.reset(next);
  }

  CURL* h = easy.get();
  bool setupOk = true;
  const auto set = [&setupOk](CURLcode code) { setupOk = setupOk && code == CURLE_OK; };
  set(curl_easy_setopt(h, CURLOPT_URL, request.URL.c_str()));
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail));
  set(limitToHTTP(h));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  if (!options.CAFile.empty()) set(curl_easy_setopt(h, CURLOPT_CAINFO, options.CAFile.c_str()));
  if (options.Direct) set(curl_easy_setopt(h, CURLOPT_NOPROXY, "*"));
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.Timeout.count())));
  set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  set(curl_easy_setopt(h, CURLOPT_USERAGENT, request.UserAgent.c_str()));
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader));
  set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange));
  if (request.Method == "GET" && !request.Body) {
    set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
  } else {
    if (request.Method != "POST") set(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.Method.c_str()));
    if (request.Body || request.Method == "POST") {
      const std::string_view body = request.Body.value_or(std::string_view());
      set(curl_easy_setopt(h, CURLOPT_POST, 1L));
      set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
      set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data()));
    }
  }
  if (!setupOk) return fail(Stage::Send, Error::New("could not set up the HTTP client"));

  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
    return fail(Stage::Send, Error::New("could not set up the HTTP client"));
  }
  auto waker = std::make_shared<Waker>();
  waker->multi = multi.get();
  auto unregister = ctx.OnDone([waker] {
    std::lock_guard lock(waker->mu);
    if (waker->multi) curl_multi_wakeup(waker->multi);
  });
  const auto finish = [&] {
    unregister();
    {
      std::lock_guard lock(waker->mu);
      waker->multi = nullptr;
    }
    curl_multi_remove_handle(multi.get(), h);
  };

  Error ended;         // the context ended the exchange
  Error multiFailure;  // the multi interface itself failed
  for (;;) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi.get(), &running); mc != CURLM_OK) {
      multiFailure = Error::New(curl_multi_strerror(mc));
      break;
    }
    if (running == 0) break;
    if ((ended = ctx.Err())) break;
    // Wake at least once a second, and at the context's deadline, which may not wake us itself.
    std::chrono::milliseconds wait(1000);
    if (auto left = ctx.Remaining()) {
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*left));
      wait = std::max(wait, std::chrono::milliseconds(1));
    }
    if (CURLMcode mc = curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
        mc != CURLM_OK) {
      multiFailure = Error::New(curl_multi_strerror(mc));
      break;
    }
  }

  CURLcode result = CURLE_OK;
  bool completed = false;
  if (!ended && !multiFailure) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
        result = msg->data.result;
        completed = true;
      }
    }
  }
  finish();

  const Stage stage = exchange.headersDone ? Stage::Read : Stage::Send;
  if (ended) return fail(stage, ended);
  if (multiFailure) return fail(stage, multiFailure);
  if (!completed) return fail(stage, Error::New("the transfer ended without a result"));
  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && exchange.cut)) return fail(stage, CurlError(result, detail));
  if (!exchange.headersDone) return fail(Stage::Send, Error::New("no answer"));

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  HttpAnswer answer;
  answer.Status = static_cast<int>(status);
  answer.RetryAfter = exchange.retryAfter.value_or("");
  answer.Body = std::move(exchange.body);
  return answer;
}

}  // namespace halvorix::client
