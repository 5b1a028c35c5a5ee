/*
 * Exercises the ways an enrolment token can reach the program: a line in a file, an answer at the
 * prompt, a flag and an environment variable. Files, folders, a FIFO and a socket are made in
 * temporary folders, and the Prompt fixture supplies an Env whose variables and users come from
 * the test. Results and errors are compared as text, so the wording of messages is pinned too, and
 * with it the rule that a message does not repeat an answer containing a token.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <streambuf>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent_testing.h"
#include "agent/enrol.h"
#include "agent/token_input.h"

namespace halvorix::agent {
namespace {

using halvorix::testing::TempDir;
using halvorix::testing::WriteAll;

// Contains the word "secret" on purpose: the Answers test searches error texts for that word to
// find a leaked token.
const std::string kToken = "hxe1_file-secret-77";

// Lines are trimmed before they are judged, so a carriage return at the end is harmless while one
// inside disqualifies the line. The case with a NUL passes its length of 11, because a string
// built from the bare literal would end at the NUL.
TEST(TokenIn, FindsTheFirstQualifyingLine) {
  const std::string long_line = "hxe1_" + std::string(96, 'a');  // 101 bytes
  const std::string longest = "hxe1_" + std::string(95, 'a');    // 100 bytes
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> want;
  } cases[] = {
      {"alone", kToken, kToken},
      {"byte-order mark and CR LF", "\xEF\xBB\xBF" + kToken + "\r\n", kToken},
      {"third line of instructions", "Halvorix enrolment token\n\nKeep it safe.\n  " + kToken + "  \nend\n", kToken},
      {"label in front does not count", "token: " + kToken + "\n" + "hxe1_second", "hxe1_second"},
      {"comment behind does not count", kToken + " # mine\n" + "hxe1_second\n", "hxe1_second"},
      {"tab inside does not count", "hxe1_a\tb\n", std::nullopt},
      {"over 100 bytes does not count", long_line + "\n" + kToken, kToken},
      {"exactly 100 bytes", longest, longest},
      {"prefix alone", "hxe1_", "hxe1_"},
      {"other prefix", "hxd1_device\n", std::nullopt},
      {"carriage return inside", "hxe1_ab\rcd\n", std::nullopt},
      {"NUL inside", std::string("hxe1_ab\0cd\n", 11), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenIn(c.content), c.want) << c.name;
}

// What readTokenFile gives for path, read as the user nobody when this process is root (so that
// file permissions apply to it).
std::string ReadAsUnprivileged(const std::string& path) {
  auto text = [](const Result<std::string>& r) { return r ? *r : r.error().Text(); };
  // Without root the permissions already apply, so no second process is needed.
  if (getuid() != 0) return text(readTokenFile(path));
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  // The identity is dropped in a child, since a process that has given up root cannot take it back
  // for the remaining tests. The child sends its result back through the pipe.
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The group goes first: once the user id is no longer root, setgid would be refused.
    std::string got = (setgid(65534) == 0 && setuid(65534) == 0) ? text(readTokenFile(path)) : "setuid failed";
    (void)!write(fds[1], got.data(), got.size());
    // Leaves without running exit handlers or flushing stdio buffers, both of which the child
    // inherited from the test process.
    _exit(0);
  }
  // The parent's copy of the write end has to go, or the read loop below would never see the end
  // of the data.
  close(fds[1]);
  std::string got;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  // Collects the child after the pipe is drained; waiting first could block both sides if the pipe
  // filled up.
  waitpid(pid, nullptr, 0);
  return got;
}

TEST(ReadTokenFile, ChecksTheOpenFile) {
  TempDir dir;
  const std::string at_limit = dir / "4096", over = dir / "4097", none = dir / "none", fifo = dir / "fifo",
                    socket_path = dir / "socket", unreadable = dir / "unreadable";
  // Token, line feed and padding add up to the limit exactly: 19 + 1 + 4076 = 4096 bytes. The next
  // file has one more "#", so size alone decides between them.
  WriteAll(at_limit, kToken + "\n" + std::string(4096 - kToken.size() - 1, '#'));
  WriteAll(over, kToken + "\n" + std::string(4097 - kToken.size() - 1, '#'));
  WriteAll(none, "just some text\n");
  WriteAll(unreadable, kToken + "\n");
  ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
  // Others must be able to pass through the folder. Otherwise the unprivileged read could not even
  // stat the file and would report "could not open" in place of "could not read".
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  // Nothing ever writes to this FIFO, so an open that waited for a writer would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A socket cannot be opened at all: it is still refused as what it is.
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly shorter, so that the zero-filled address keeps a terminating NUL after the copied
  // path.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  // Binding is what creates the socket's entry in the folder; no connection is needed.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    std::string path;
    std::string want;  // the token, or the error text
  } cases[] = {
      {at_limit, kToken},
      {over, over + " is too big to be a token file"},
      {dir.Path(), dir.Path() + " is not a file"},
      {fifo, fifo + " is not a file"},
      {"/dev/zero", "/dev/zero is not a file"},
      {socket_path, socket_path + " is not a file"},
      {dir / "missing", "could not open " + dir / "missing" + ": no such file or directory"},
      {none, none + " does not hold a Halvorix enrolment token (it starts with hxe1_)"},
  };
  for (const auto& c : cases) {
    auto got = readTokenFile(c.path);
    EXPECT_EQ(got ? *got : got.error().Text(), c.want) << c.path;
  }
  close(listener);
  // Mode 0 stops the open but not stat, which needs access to the folder alone. That is how the
  // message can tell an unreadable file from a missing one.
  EXPECT_EQ(ReadAsUnprivileged(unreadable), "could not read " + unreadable + ": permission denied");
}

// Gives the prompt tests an environment under their control. A test fills vars_ and the temporary
// folders, then calls Ask, which feeds one input and captures the prompt; the user "ana" is the
// one account that lookupUser knows.
class Prompt : public ::testing::Test {
 protected:
  Prompt() {
    env_.workDir = work_.Path();
    // The callbacks read the fixture's members at call time, so a change to vars_ in the middle of
    // a test takes effect at once.
    env_.getenv = [this](const std::string& name) -> std::optional<std::string> {
      auto it = vars_.find(name);
      if (it == vars_.end()) return std::nullopt;
      return it->second;
    };
    env_.lookupUser = [this](const std::string& name) -> std::optional<UserEntry> {
      // ana has the user id of the test process, so files the test creates belong to her.
      if (name == "ana") return UserEntry{getuid(), ana_.Path()};
      return std::nullopt;
    };
  }
  // Keeps every piece written to it apart, to tell one write from several.
  struct Pieces : std::streambuf {
    std::vector<std::string> pieces;
    // No buffer is ever set, so a block write arrives here whole and becomes one piece; single
    // characters go through overflow.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      pieces.emplace_back(s, static_cast<std::size_t>(n));
      return n;
    }
    int_type overflow(int_type c) override {
      if (c != traits_type::eof()) pieces.emplace_back(1, traits_type::to_char_type(c));
      return c;
    }
  };
  Result<std::string> Ask(const std::string& input, std::string* shown = nullptr, std::size_t* writes = nullptr) {
    std::istringstream in(input);
    // Points to a stream that lives for this call alone, so code that reads input without going
    // through Ask needs its own.
    env_.in = &in;
    Pieces written;
    std::ostream prompt(&written);
    auto got = askForToken(prompt, env_);
    std::string all;
    for (const auto& piece : written.pieces) all += piece;
    if (shown) *shown = all;
    if (writes) *writes = written.pieces.size();
    return got;
  }
  // The prefix keeps an error apart from a token with the same text.
  static std::string Text(const Result<std::string>& r) { return r ? *r : "error: " + r.error().Text(); }

  TempDir work_, ana_, root_home_;
  std::map<std::string, std::string> vars_;
  std::istringstream none_;
  // Declared last because its initializer takes the address of none_, and members are built in
  // order of declaration.
  Env env_ = testing::TestEnv(&none_);
};

TEST_F(Prompt, PromptTextAndEnterForTokenTxt) {
  std::string shown;
  std::size_t writes = 0;
  // There is no token.txt yet, so nothing is offered and Enter has nothing to fall back on.
  EXPECT_EQ(Text(Ask("\n", &shown, &writes)), "error: no enrolment token given");
  EXPECT_EQ(shown, "Enrolment token file from Halvorix (Admin > Device agents).\nDrag the file here, or type its path: ");
  EXPECT_EQ(writes, 1u) << "the prompt goes out in one piece";

  WriteAll(work_ / "token.txt", "Your token:\n" + kToken + "\n");
  EXPECT_EQ(Text(Ask("\n", &shown, &writes)), kToken);
  EXPECT_EQ(shown,
            "Enrolment token file from Halvorix (Admin > Device agents).\nDrag the file here, or type its path "
            "(Enter for token.txt): ");
  EXPECT_EQ(writes, 1u);
  EXPECT_EQ(Text(Ask("   \r\n")), kToken) << "blanks count as Enter";
  // No character at all is not Enter: askForToken gives up before it considers the offered file.
  EXPECT_EQ(Text(Ask("")), "error: no enrolment token given") << "end of input even with token.txt";
}

TEST_F(Prompt, TokenTxtOfAnotherUserIsNotOffered) {
  WriteAll(work_ / "token.txt", kToken + "\n");
  // Root can give the file away. Another user cannot, so the test changes the id the environment
  // reports instead; SUDO_USER is unset, which makes invokingUid return env_.uid.
  if (getuid() == 0) {
    ASSERT_EQ(chown((work_ / "token.txt").c_str(), 65534, 65534), 0);
  } else {
    env_.uid = getuid() + 1;  // the file's owner is then someone else
  }
  std::string shown;
  EXPECT_EQ(Text(Ask("\n", &shown)), "error: no enrolment token given");
  EXPECT_EQ(shown.find("Enter for token.txt"), std::string::npos);
  // Named on purpose, it is read.
  EXPECT_EQ(Text(Ask(work_ / "token.txt\n")), kToken);
}

TEST_F(Prompt, Answers) {
  mkdir((work_ / "my files").c_str(), 0700);
  WriteAll(work_ / "my files/it's token.txt", kToken + "\n");
  WriteAll(ana_ / "token file.txt", kToken + "\n");
  const std::string spaced = work_ / "my files/it's token.txt";
  std::string escaped;
  // Builds the path as a terminal writes a dragged file, with a backslash before each blank and
  // apostrophe.
  for (char c : spaced) {
    if (c == ' ' || c == '\'') escaped += '\\';
    escaped += c;
  }
  // HOME and the invoking user's home are different folders, and the file for the "~" case exists
  // in ana's alone, so expanding to HOME would fail.
  vars_["HOME"] = root_home_.Path();
  vars_["SUDO_USER"] = "ana";
  // The folder name holds both the token prefix and "secret", so the refusal has to describe the
  // file without its path. The huge lines further down are refused at the 8,193rd character,
  // before their end is reached.
  const std::string prefixed_folder = work_ / "hxe1_secret-folder";
  mkdir(prefixed_folder.c_str(), 0700);
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  } cases[] = {
      {"dragged in single quotes", "'" + spaced + "' \n", kToken},
      {"dragged in double quotes", "\"" + spaced + "\"\n", kToken},
      {"dragged with backslashes", escaped + "\n", kToken},
      {"last line without a line feed", escaped, kToken},
      {"~ under sudo is the invoking user's home", "~/token\\ file.txt\n", kToken},
      {"pasted token", "  hxe1_pasted-secret  \n", "hxe1_pasted-secret"},
      {"pasted token in single quotes", "'hxe1_pasted-secret'\n", "hxe1_pasted-secret"},
      {"pasted token in double quotes", " \" hxe1_pasted-secret \"\n", "hxe1_pasted-secret"},
      {"pasted token after a label", "token: hxe1_pasted-secret\n",
       "error: the answer is neither a token alone nor a usable token file: could not open the file named in the "
       "answer: no such file or directory"},
      {"pasted token in quotes after a label", "'my token hxe1_pasted-secret'\n",
       "error: the answer is neither a token alone nor a usable token file: could not open the file named in the "
       "answer: no such file or directory"},
      {"quote on one side only", "'hxe1_pasted-secret\n",
       "error: the answer is neither a token alone nor a usable token file: could not open the file named in the "
       "answer: no such file or directory"},
      {"a folder whose name holds the prefix", prefixed_folder + "\n",
       "error: the answer is neither a token alone nor a usable token file: the file named in the answer is not a "
       "file"},
      {"a folder", work_.Path() + "\n", "error: " + work_.Path() + " is not a file"},
      {"a huge line", std::string(1 << 20, 'a') + "\n", "error: that answer is too long to be a file path"},
      {"a huge line without end", std::string(1 << 20, 'a'), "error: that answer is too long to be a file path"},
  };
  for (const auto& c : cases) {
    const std::string got = Text(Ask(c.input));
    EXPECT_EQ(got, c.want) << c.name;
    // Successful results are exempt, since they are the token itself.
    if (got.starts_with("error: ")) {
      EXPECT_EQ(got.find("secret"), std::string::npos) << c.name << ": an answer with a token is never repeated";
    }
  }
}

// Backslashes inside quotes are kept, while outside them each one is dropped and the next
// character is taken as it is. A backslash at the very end has nothing to protect and stays. "~"
// is expanded after the quotes are gone, so the quoted form expands too, but "~ana" does not.
TEST_F(Prompt, CleanPath) {
  vars_["HOME"] = "/Users/admin";
  struct Case {
    std::string typed;
    std::string want;
  } cases[] = {
      {"  '/Users/ana/My Files/token.txt'  ", "/Users/ana/My Files/token.txt"},
      {"\"/a b/c\"", "/a b/c"},
      {"'/a\\ b'", "/a\\ b"},
      {"/Users/ana/My\\ Files/token\\ \\(1\\).txt", "/Users/ana/My Files/token (1).txt"},
      {"/a\\\\b", "/a\\b"},
      {"/a/b\\", "/a/b\\"},
      {"'", "'"},
      {"'/a\"", "'/a\""},
      {"~", "/Users/admin"},
      {"~/Downloads//./token.txt", "/Users/admin/Downloads/token.txt"},
      {"~ana/token.txt", "~ana/token.txt"},
      {"'~/x'", "/Users/admin/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.typed, env_), c.want) << c.typed;

  // The home is tried in order: the sudo user's, then HOME, then none, which leaves the text as
  // typed.
  vars_["SUDO_USER"] = "ana";
  EXPECT_EQ(cleanPath("~/token.txt", env_), ana_ / "token.txt");
  vars_["SUDO_USER"] = "nobody-known";
  EXPECT_EQ(cleanPath("~/token.txt", env_), "/Users/admin/token.txt") << "unknown sudo user: HOME";
  vars_.clear();
  EXPECT_EQ(cleanPath("~/token.txt", env_), "~/token.txt") << "no home: unchanged";
  EXPECT_EQ(invokingHome(env_), "");
}

// The sources are expected in the order flag, file, variable, prompt. A blank flag or variable is
// passed over, but a file that cannot be read ends the search even with a variable set. The pasted
// carriage return shows that a token from the prompt is checked as well, which askForToken itself
// does not do.
TEST_F(Prompt, EnrolmentTokenSources) {
  const std::string file = work_ / "t.txt";
  WriteAll(file, kToken + "\n");
  struct Case {
    const char* name;
    std::string flag, tokenFile, variable, input;
    std::string want;
  } cases[] = {
      {"flag wins over the file", " hxe1_flag ", work_ / "missing", "", "", "hxe1_flag"},
      {"blank flag: the file", " \t", file, "", "", kToken},
      {"file errors are final", "", work_ / "missing", "hxe1_env", "",
       "error: could not open " + work_ / "missing" + ": no such file or directory"},
      {"variable", "", "", " hxe1_env\n", "", "hxe1_env"},
      {"blank variable: the prompt", "", "", "  ", "hxe1_typed\n", "hxe1_typed"},
      {"flag without the prefix", "hxd1_device", "", "", "",
       "error: that is not an enrolment token: it should start with hxe1_"},
      {"variable without the prefix", "", "", "secret", "",
       "error: that is not an enrolment token: it should start with hxe1_"},
      {"line break inside the flag", "hxe1_ab\ncd-secret", "", "", "",
       "error: that is not an enrolment token: it holds a line break or another control character"},
      {"NUL inside the variable", "", "", std::string("hxe1_ab\0cd-secret", 17), "",
       "error: that is not an enrolment token: it holds a line break or another control character"},
      {"carriage return inside the pasted token", "", "", "", "hxe1_ab\rcd-secret\n",
       "error: that is not an enrolment token: it holds a line break or another control character"},
      {"nothing at all", "", "", "", "", "error: no enrolment token given"},
  };
  // Removes the name from vars_, so the last check of the loop can see whether the variable was
  // cleared.
  env_.unsetenv = [this](const std::string& name) { vars_.erase(name); };
  for (const auto& c : cases) {
    vars_.clear();
    if (!c.variable.empty()) vars_["HALVORIX_ENROL_TOKEN"] = c.variable;
    std::istringstream in(c.input);
    env_.in = &in;
    std::ostringstream prompt;
    EXPECT_EQ(Text(enrolmentToken(c.flag, c.tokenFile, prompt, env_)), c.want) << c.name;
    // The prompt must stay silent unless the case has input for it; "nothing at all" is the
    // exception, where the question is asked and gets no answer.
    EXPECT_EQ(prompt.str().empty(), c.input.empty() && std::string(c.name) != "nothing at all") << c.name;
    // Holds for the failing file as well, where the variable was set but did not supply the token.
    EXPECT_FALSE(vars_.contains("HALVORIX_ENROL_TOKEN")) << c.name << ": the variable is gone once read";
  }
}

}  // namespace
}  // namespace halvorix::agent
