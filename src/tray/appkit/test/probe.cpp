// The real shell on the AppKit backend, driven from inside its own event loop by a list of
// steps given on the command line, for the GNUstep test (gnustep_test.sh):
//
//   tray_gnustep_probe [-opener PROGRAM] STEP...
//
//   dump                 print the status item and the menu as read back through the runtime
//   click TITLE          performActionForItemAtIndex: on the item with that title
//   await-change SECONDS wait until the menu reads differently from the last dump, then dump it
//   await-file PATH      wait (up to 10 minutes) until PATH exists
//   display / close      show the menu in a window of its own (GNUstep's -display) or close it
//   quit                 end the event loop as the backend's Quit does
//
// Every step runs on the event loop; the output is flushed after each line. The exit code is
// the app's, or 1 when a step failed.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tray/appkit/appkit_menu_bar.h"
#include "tray/appkit/foundation.h"
#include "tray/appkit/objc_names.h"
#include "tray/appkit/test/menu_reader.h"
#include "tray/open_url.h"
#include "tray/program.h"

namespace halvorix::tray::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Step {
  std::string verb;
  std::string argument;
};

class ProbeMenuBar : public AppKitMenuBar {
 public:
  explicit ProbeMenuBar(std::vector<Step> steps, bool& failed) : steps_(std::move(steps)), failed_(failed) {}

  void Run(std::function<void()> ready, std::function<void()> exit) override {
    AppKitMenuBar::Run(
        [this, ready] {
          ready();
          next();
        },
        std::move(exit));
  }

 private:
  std::string read() const { return describe(readStatusItem(statusItem()), readMenu(menu())); }

  void say(const std::string& line) { std::cout << line << std::flush; }

  void fail(const std::string& why) {
    say("FAILED " + why + "\n");
    failed_ = true;
    Quit();
  }

  void next() {
    if (at_ >= steps_.size()) return;
    const Step step = steps_[at_++];
    Later(0ms, [this, step] { run(step); });
  }

  void run(const Step& step) {
    if (step.verb == "dump") {
      last_ = read();
      say(last_ + "end\n");
      next();
    } else if (step.verb == "click") {
      const long index = indexOfTitle(menu(), step.argument);
      if (index < 0) return fail("no item titled " + step.argument);
      say("clicked " + step.argument + "\n");
      objc::Pool pool;
      objc::send(menu(), objc::sel("performActionForItemAtIndex:"), static_cast<objc::NSInteger>(index));
      next();
    } else if (step.verb == "await-change") {
      say("awaiting a change\n");
      poll(Clock::now() + std::chrono::seconds(std::atoi(step.argument.c_str())), [this] {
        const std::string now = read();
        if (now == last_) return false;
        last_ = now;
        say(last_ + "end\n");
        return true;
      });
    } else if (step.verb == "await-file") {
      const std::string path = step.argument;
      poll(Clock::now() + 10min, [path] {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0;
      });
    } else if (step.verb == "display" || step.verb == "close") {
      objc::Pool pool;
      const objc::SEL verb = step.verb == "display" ? objc::sel("display") : objc::sel("close");
      if (!objc::respondsTo(menu(), verb)) return fail("the menu does not answer " + step.verb);
      objc::send(menu(), verb);
      say(step.verb == "display" ? "displayed\n" : "closed\n");
      next();
    } else if (step.verb == "quit") {
      Quit();
    } else {
      fail("unknown step " + step.verb);
    }
  }

  // Checks done every 100 ms until it says yes (then the next step) or the deadline passes.
  void poll(Clock::time_point deadline, std::function<bool()> done) {
    if (done()) return next();
    if (Clock::now() > deadline) return fail("timed out");
    Later(100ms, [this, deadline, done] { poll(deadline, done); });
  }

  std::vector<Step> steps_;
  std::size_t at_ = 0;
  std::string last_;
  bool& failed_;
};

int probe(int argc, char** argv) {
  std::string opener = "/bin/false";
  std::vector<Step> steps;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool takes_argument = word == "-opener" || word == "click" || word == "await-change" || word == "await-file";
    if (takes_argument && i + 1 >= argc) {
      std::cerr << word << " needs an argument\n";
      return 2;
    }
    if (word == "-opener") {
      opener = argv[++i];
    } else {
      steps.push_back({word, takes_argument ? argv[++i] : ""});
    }
  }

  bool failed = false;
  Program program = realProgram(homeFolder());
  program.deps.open = [opener](const std::string& address) {
    std::cout << "open " << address << "\n" << std::flush;
    openURL(address, opener);
  };
  program.menuBar = [&]() -> std::unique_ptr<MenuBar> { return std::make_unique<ProbeMenuBar>(steps, failed); };
  const int code = Main({}, std::cout, program);
  std::cout << "exit " << code << "\n" << std::flush;
  return failed ? 1 : code;
}

}  // namespace
}  // namespace halvorix::tray::test

int main(int argc, char** argv) { return halvorix::tray::test::probe(argc, argv); }
