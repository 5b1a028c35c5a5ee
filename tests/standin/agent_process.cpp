#include "agent_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace halvorix::e2e {

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (std::string& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

std::atomic<int> counter{0};

// Where the TLS library of the agent finds the certificates it trusts.
[[maybe_unused]] constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

// Whether every folder above path lets other users through.
bool OthersReach(const std::filesystem::path& path) {
  for (auto dir = path.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (dir == dir.root_path()) break;
  }
  return true;
}

// A copy of a program in a folder open to all, for a checkout inside a private folder (such as
// one made by mktemp -d); removed when the tests end.
class OpenCopy {
 public:
  explicit OpenCopy(const std::string& program) {
    std::string dir = (std::filesystem::temp_directory_path() / "halvorix-e2e-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr || ::chmod(dir.c_str(), 0755) != 0) {
      throw std::runtime_error("cannot make a folder for the agent's copy");
    }
    dir_ = dir;
    path_ = dir_ / std::filesystem::path(program).filename();
    std::filesystem::copy_file(program, path_);
    std::filesystem::permissions(path_, std::filesystem::perms(0755));
  }
  ~OpenCopy() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::filesystem::path dir_;
  std::string path_;
};

// The program as another user can start it: itself, or a copy (made once) where it cannot.
std::string ReachableByOthers(const std::string& program) {
  if (OthersReach(program)) return program;
  static const OpenCopy copy(program);
  return copy.Path();
}

}  // namespace

AgentProcess::AgentProcess(const std::string& program, const Launch& launch, const std::string& outputDir) {
  const std::string stem = outputDir + "/run" + std::to_string(counter++);
  outFile_ = stem + ".out";
  errFile_ = stem + ".err";
  std::string inFile = "/dev/null";
  if (launch.input) {
    inFile = stem + ".in";
    std::ofstream(inFile, std::ios::binary) << *launch.input;
  }

  // Everything the child needs is made before fork: after it only plain system calls are made.
  std::vector<std::string> argv{launch.uid ? ReachableByOthers(program) : program};
  argv.insert(argv.end(), launch.args.begin(), launch.args.end());
  // A clean environment: nothing of the test's own (a proxy, a token variable) reaches the agent.
  std::vector<std::string> envp{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "no_proxy=127.0.0.1,localhost,::1"};
  if (!launch.home.empty() && !launch.noHome) envp.push_back("HOME=" + launch.home);
  envp.insert(envp.end(), launch.env.begin(), launch.env.end());
  std::vector<char*> argp = Pointers(argv);
  std::vector<char*> envpp = Pointers(envp);
  const int in = ::open(inFile.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in < 0 || out < 0 || err < 0) throw std::runtime_error("cannot open the agent's input or output files");
  // The agent's output files must be writable by another user it may run as.
  if (launch.uid) {
    (void)::fchown(out, *launch.uid, static_cast<gid_t>(-1));
    (void)::fchown(err, *launch.uid, static_cast<gid_t>(-1));
  }
  const char* cwd = launch.cwd.empty() ? nullptr : launch.cwd.c_str();
  const char* trust = launch.trust.empty() ? nullptr : launch.trust.c_str();

  // Said by the child when exec fails; made here, since the forked child may only write.
  const std::string notStarted = "could not start " + argv[0] + "\n";

  from_ = std::chrono::steady_clock::now();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Signals blocked by the test's threads must not stay blocked in the agent.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    if (cwd != nullptr && ::chdir(cwd) != 0) ::_exit(126);
    if (trust != nullptr) {
#if defined(__linux__)
      // Nothing mounted here reaches the rest of the machine.
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(trust, kSystemBundle, nullptr, MS_BIND, nullptr) != 0) {
        ::_exit(kNoNamespace);
      }
#else
      ::_exit(kNoNamespace);
#endif
    }
    if (launch.uid) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(*launch.uid) != 0 || ::setuid(*launch.uid) != 0) ::_exit(126);
    }
    ::execve(argp[0], argp.data(), envpp.data());
    (void)!::write(2, notStarted.data(), notStarted.size());
    ::_exit(127);
  }
  ::close(in);
  ::close(out);
  ::close(err);
}

AgentProcess::~AgentProcess() {
  if (Running()) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
}

std::string AgentProcess::Out() const { return Slurp(outFile_); }
std::string AgentProcess::Err() const { return Slurp(errFile_); }

bool AgentProcess::Running() const {
  if (status_) return false;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) status_ = status;
  return !status_;
}

bool AgentProcess::WaitForErr(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (Err().find(text) != std::string::npos) return true;
    if (!Running()) return Err().find(text) != std::string::npos;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void AgentProcess::Signal(int sig) {
  from_ = std::chrono::steady_clock::now();
  ::kill(pid_, sig);
}

Finished AgentProcess::Wait(std::chrono::milliseconds timeout) {
  Finished f;
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= until) {
      f.timedOut = true;
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      status_ = status;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  f.lasted = std::chrono::steady_clock::now() - from_;
  if (WIFEXITED(*status_)) f.exitCode = WEXITSTATUS(*status_);
  if (WIFSIGNALED(*status_)) f.signal = WTERMSIG(*status_);
  f.out = Out();
  f.err = Err();
  return f;
}

}  // namespace halvorix::e2e
