// Property lists come from application bundles anybody can write: the reader must never fetch,
// read local files, blow up memory or the stack, print to the terminal, or take quadratic time.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plist/decode.h"

namespace halvorix::plist {
namespace {

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the X characters in place, so it needs a writable string of its own.
    std::string tmpl = (std::filesystem::temp_directory_path() / "plist-test-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(Hostile, ExternalEntityNeverReadsTheFile) {
  TempDir dir;
  std::string secret = dir.path() + "/secret.txt";
  // The temporary stream closes at the end of the statement, so the content is on disk before
  // Decode runs.
  std::ofstream(secret) << "TOP-SECRET-CONTENT";
  for (const std::string& uri : {"file://" + secret, secret}) {
    std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY x SYSTEM \"" + uri +
                      "\">]>\n<plist><string>[&x;]</string></plist>";
    auto got = Decode(doc);
    // Refusing the document is fine too; but if it decodes, the reference has to stand as written,
    // with nothing of the file in its place.
    if (got) {
      ASSERT_NE(got->AsString(), nullptr);
      EXPECT_EQ(*got->AsString(), "[&x;]");
    }
  }
  // An external parameter entity in the internal subset is not loaded either.
  std::string pe = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY % p SYSTEM \"file://" + secret +
                   "\"> %p;]>\n<plist><string>[&x;]</string></plist>";
  auto got = Decode(pe);
  if (got) {
    EXPECT_EQ(String(*got), "[&x;]");
  }
  // A document type pointing at a local file is not loaded either.
  std::ofstream(dir.path() + "/evil.dtd") << "<!ENTITY x \"FROM-DTD\">";
  std::string dtd = "<!DOCTYPE plist SYSTEM \"file://" + dir.path() + "/evil.dtd\"><plist><string>[&x;]</string></plist>";
  auto viaDtd = Decode(dtd);
  if (viaDtd) {
    EXPECT_EQ(String(*viaDtd), "[&x;]");
  }
}

// Here a failure is not accepted: the declaration is harmless, so the list must decode, with both
// references left as plain text.
TEST(Hostile, InternalEntitiesAreNotExpanded) {
  auto got = Decode("<!DOCTYPE plist [<!ENTITY e \"hello\">]><plist><string>a&e;b&e;c</string></plist>");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(String(*got), "a&e;b&e;c");
}

TEST(Hostile, BillionLaughsStaysSmall) {
  std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n<!ENTITY lol \"lol\">\n";
  for (int i = 1; i <= 9; ++i) {
    doc += "<!ENTITY lol" + std::to_string(i) + " \"";
    // Each level holds ten references to the one before, so expanding lol9 would give 10^9 copies
    // of "lol", about 3 GB, and the document names it twice.
    std::string prev = i == 1 ? "&lol;" : "&lol" + std::to_string(i - 1) + ";";
    for (int k = 0; k < 10; ++k) doc += prev;
    doc += "\">\n";
  }
  doc += "]>\n<plist><array><string>&lol9;&lol9;</string><string>x</string></array></plist>";
  auto got = Decode(doc);
  if (got) {
    ASSERT_NE(got->AsArray(), nullptr);
    std::size_t total = 0;
    for (const Value& v : *got->AsArray()) total += v.AsString() ? v.AsString()->size() : 0;
    // Left as written, the two strings hold 12 + 1 = 13 bytes; the bound leaves room but rules out
    // even a few levels of expansion.
    EXPECT_LT(total, 1000u);
  }
}

// One large entity used many times needs no nesting: 20000 references to 100000 bytes would expand
// to 2 GB.
TEST(Hostile, QuadraticBlowupEntityStaysSmall) {
  std::string big(100000, 'a');
  std::string doc = "<!DOCTYPE plist [<!ENTITY a \"" + big + "\">]><string>";
  for (int i = 0; i < 20000; ++i) doc += "&a;";
  doc += "</string>";
  auto got = Decode(doc);
  if (got) {
    // Each reference stays as its three characters, so the exact size is 60000.
    EXPECT_EQ(String(*got)->size(), 3u * 20000);
  }
}

// The true element inside the innermost array adds a level, so nestedArrays(n) is n + 1 levels
// deep.
std::string nestedArrays(int depth) {
  std::string doc;
  for (int i = 0; i < depth; ++i) doc += "<array>";
  doc += "<true/>";
  for (int i = 0; i < depth; ++i) doc += "</array>";
  return doc;
}

TEST(Hostile, DeepNestingFailsWithoutCrashing) {
  // The innermost value sits one level below the arrays: 512 levels in all are allowed.
  auto deepest = Decode(nestedArrays(511));
  ASSERT_TRUE(deepest) << deepest.error().Text();
  // 512 arrays make 513 levels, the first depth past the limit; a million must end in the same
  // error, not in an exhausted stack.
  for (int depth : {512, 1000000}) {
    auto deep = Decode(nestedArrays(depth));
    ASSERT_FALSE(deep) << depth;
    EXPECT_EQ(deep.error().Text(), "plist: nesting deeper than 512 levels");
  }
  std::string dicts;
  // Nesting through dictionaries that never close; only the failure is checked here, not its
  // message.
  for (int i = 0; i < 100000; ++i) dicts += "<dict><key>k</key>";
  EXPECT_FALSE(Decode(dicts));
  // The start tag has 7 bytes, so the cut leaves exactly 200000 start tags, with no value and no
  // end tag.
  auto openOnly = Decode(nestedArrays(200000).substr(0, 200000 * 7));
  EXPECT_FALSE(openOnly);
}

TEST(Hostile, HugeInputsTakeLinearTime) {
  // Generous bounds: these only prove that nothing is quadratic (seconds here would be hours).
  auto check = [](const std::string& name, const std::string& doc, bool wantOk) {
    auto start = std::chrono::steady_clock::now();
    auto got = Decode(doc);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The error's text is added only on failure, as there is no error to read when decoding
    // worked.
    EXPECT_EQ(static_cast<bool>(got), wantOk) << name << (got ? "" : ": " + got.error().Text());
    EXPECT_LT(seconds, 30.0) << name;
  };
  // 8 MiB, many times the 64 KiB that the tokenizer feeds its parser at once, so costs that grow
  // with each chunk would show.
  const std::size_t n = 8 << 20;
  check("long string", "<string>" + std::string(n, 'x') + "</string>", true);
  check("long cdata", "<string><![CDATA[" + std::string(n, 'x') + "]]></string>", true);
  check("long comment", "<string>a<!--" + std::string(n, 'x') + "-->b</string>", true);
  check("long data", "<data>" + std::string(n, 'A') + "</data>", true);
  check("long attribute", "<string a=\"" + std::string(n, 'x') + "\">v</string>", true);
  check("many references", "<string>" + [&] {
    std::string s;
    // The reference has five bytes, so n / 5 of them again make about 8 MiB.
    for (std::size_t i = 0; i < n / 5; ++i) s += "&amp;";
    return s;
  }() + "</string>", true);
  std::string dict = "<dict>";
  for (int i = 0; i < 200000; ++i) dict += "<key>k" + std::to_string(i) + "</key><integer>" + std::to_string(i) + "</integer>";
  check("big dict", dict + "</dict>", true);
  std::string same = "<dict>";
  for (int i = 0; i < 200000; ++i) same += "<key>k</key><true/>";
  // Repeating a key is no error, and 200000 repeats must not make each insertion slower than the
  // last.
  check("one key repeated", same + "</dict>", true);
  std::string array = "<array>";
  for (int i = 0; i < 300000; ++i) array += "<string>s</string>";
  check("big array", array + "</array>", true);
  // The inputs from here on never close what they open, so each must fail, and do so within the
  // same time bound.
  check("unterminated huge text", "<string>" + std::string(n, 'x'), false);
  check("unterminated huge comment", "<string>a<!--" + std::string(n, 'x'), false);
  check("unterminated huge cdata", "<string><![CDATA[" + std::string(n, 'x'), false);
  check("unterminated huge start tag", "<string a=\"" + std::string(n, 'x'), false);
  check("huge run of start tags", std::string(n / 8, ' ') + [&] {
    std::string s;
    for (std::size_t i = 0; i < n / 8; ++i) s += "<a>";
    return s;
  }(), false);
}

TEST(Hostile, TrailingGarbageAfterHugeValueNotExamined) {
  std::string doc = "<plist><string>" + std::string(1 << 20, 'x') + "</string></plist>";
  // A wrong end tag, an unknown reference and a megabyte of stray "<" would all be errors inside
  // the list; after its end they must not spoil the value already read.
  doc += "</wrong>&bogus;<<<" + std::string(1 << 20, '<');
  auto got = Decode(doc);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->AsString()->size(), 1u << 20);
}

TEST(Hostile, BinaryAndRandomBytesGiveErrors) {
  // The length is 8 for "bplist00" plus 9 for the bytes after it.
  std::string bplist("bplist00\xd4\x01\x02\x03\x04\x05\x06\x07\x08", 17);
  bplist += std::string(64, '\0');
  auto got = Decode(bplist);
  ASSERT_FALSE(got);
  // rfind with position 0 can match only at the start, so this checks the prefix without searching
  // the whole text.
  EXPECT_EQ(got.error().Text().rfind("plist: ", 0), 0u) << got.error().Text();

  // Bad bytes inside a value never crash; whatever comes back is an error or a value.
  std::string doc = "<string>a\xff\xfe\x00 b</string>";
  doc.insert(doc.end(), {'\0', '\x01'});
  (void)Decode(doc);
  // The fixed seed gives the same junk on each run with the same C library, so a crash can be
  // reproduced.
  std::srand(7);
  for (int round = 0; round < 300; ++round) {
    std::string junk = "<plist><dict><key>a</key><array>";
    for (int i = 0; i < 200; ++i) junk.push_back(static_cast<char>(std::rand() % 256));
    (void)Decode(junk);
  }
}

// Redirects descriptor 2 itself, so that output is caught whether it goes through stderr or
// straight to the descriptor.
TEST(Hostile, PrintsNothingOnStandardError) {
  // Text buffered earlier must go out now, or it would land in the log and fail the test.
  std::fflush(stderr);
  int saved = dup(2);
  ASSERT_GE(saved, 0);
  TempDir dir;
  std::string log = dir.path() + "/stderr.txt";
  FILE* capture = std::fopen(log.c_str(), "w");
  // Checked before the redirection, so that leaving the test here does not leave standard error
  // pointing elsewhere.
  ASSERT_NE(capture, nullptr);
  dup2(fileno(capture), 2);
  for (const char* doc : {"hello", "<string>&bogus;</strin>", "bplist00\x01", "<array><str", "<a:b:c>", "<x>\xff</x>",
                          "<!DOCTYPE p [<!ENTITY % q SYSTEM \"http://127.0.0.1:1/x\"> %q;]><string>y</string>"}) {
    (void)Decode(doc);
  }
  // Has to come before descriptor 2 is restored, or buffered output would miss the log.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(capture);
  std::ifstream in(log);
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "");
}

TEST(Hostile, DecodesOnManyThreadsAtOnce) {
  std::string doc = "<plist><dict><key>n</key><integer>7</integer><key>s</key><string>a &amp; b</string>"
                    "<key>d</key><data>aGk=</data></dict></plist>";
  std::vector<std::thread> threads;
  // One counter per thread, sized before any thread starts, so no lock is needed; they are read
  // only after the joins.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is copied because the loop goes on changing it; doc and failures are shared by reference
    // and outlive the threads.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        auto got = Decode(doc);
        // The integer 7 is expected to read as true through Bool.
        if (!got || String(got->Find("s")) != "a & b" || Bool(got->Find("n")) != true) ++failures[t];
        // The mismatched end tag must be recovered from, so here an error counts as a failure.
        // Mixing it with the good document runs error handling on several threads at once.
        if (Decode("<string>&bogus;</strin>").has_value() == false) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace halvorix::plist
