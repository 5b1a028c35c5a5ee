/*
 * Keeps a menu-bar menu in step with the agent's status. Main answers the check and version words
 * directly; otherwise it takes the instance lock, makes the bar and passes Tray::onReady to the
 * bar's loop. onReady builds the items, then apply fetches a View at once and again on each tick
 * and writes it into them. The latest View stays in view_, where clicked finds its addresses.
 */
#include "tray/shell.h"

#include "build_config.h"
#include "status/status.h"

namespace halvorix::tray {

namespace {

constexpr const char* kScannerTooltip =
    "This computer finds the devices on your office network for Halvorix. An administrator switched it on.";

// "https://halvorix.com" → "halvorix.com".
std::string hostOf(std::string_view address) {
  if (const auto scheme = address.find("://"); scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
  return std::string(address.substr(0, address.find('/')));
}

}  // namespace

std::vector<std::string> statusPaths(const std::optional<std::string>& home) {
  std::vector<std::string> paths{status::SystemPath()};
  if (home && !home->empty()) paths.push_back(status::UserPath(*home + "/Library/Application Support/Halvorix/Agent"));
  return paths;
}

View currentView(const std::vector<std::string>& paths, Time now, const KillFn& kill) {
  status::ReadResult read = status::Read(paths);
  std::optional<status::Status> record;
  if (!read.err) record = std::move(read.status);
  return makeView(record, serviceRunning(record, now, kill), now);
}

Tray::Tray(MenuBar& bar, ShellDeps deps) : bar_(bar), deps_(std::move(deps)) {}

void Tray::onReady() {
  bar_.SetTitle("");
  header_ = bar_.AddItem("Halvorix Agent", "");
  detail_ = bar_.AddItem("", "");
  last_ = bar_.AddItem("", "");
  scanner_ = bar_.AddItem("", kScannerTooltip);
  bar_.AddSeparator();
  open_ = bar_.AddItem("Open Halvorix", "Open your Halvorix workspace in the browser");
  help_ = bar_.AddItem("What does this agent do?", "What the agent reads, and what it never does");
  bar_.AddSeparator();
  about_ = bar_.AddItem(aboutTitle(), "");
  bar_.AddSeparator();
  hide_ = bar_.AddItem("Hide this icon", "The agent keeps running. The icon comes back at your next sign-in.");
  for (const ItemId item : {header_, detail_, last_, scanner_}) bar_.Disable(item);

  // Runs before the click handler is set, so view_ already holds real addresses when the first
  // click arrives.
  apply();
  bar_.OnClick([this](ItemId item) { clicked(item); });
  bar_.StartTicker(std::chrono::duration_cast<std::chrono::milliseconds>(kRefreshEvery), [this] {
    if (!quitting_) apply();
  });
}

void Tray::apply() {
  view_ = deps_.view(deps_.now());
  // An empty shown_ differs from every level, so the first call sets an icon; later calls fetch
  // the pictures only on a change.
  if (shown_ != view_.Level) {
    setIcon(view_.Level);
    shown_ = view_.Level;
  }
  bar_.SetTooltip(view_.Tooltip);
  bar_.SetItemTitle(header_, view_.Header);
  bar_.SetItemTitle(detail_, view_.Detail);
  for (const auto& [item, text] : {std::pair{last_, &view_.Last}, std::pair{scanner_, &view_.Scanner}}) {
    if (text->empty()) {
      // The hidden item keeps its old title, which is replaced before Show brings it back.
      bar_.Hide(item);
    } else {
      bar_.SetItemTitle(item, *text);
      bar_.Show(item);
    }
  }
}

void Tray::setIcon(Level level) { bar_.SetIcon(deps_.icon(level), deps_.colourIcon(level)); }

void Tray::clicked(ItemId item) {
  if (quitting_) return;
  if (item == open_) {
    deps_.open(view_.OpenURL);
  } else if (item == help_) {
    deps_.open(view_.HelpURL);
  } else if (item == about_) {
    deps_.open(build::kWebsite);
  } else if (item == hide_) {
    // Set first, so that a further click or a late tick does nothing.
    quitting_ = true;
    bar_.StopTicker();
    bar_.Quit();
  }
}

std::string versionLine() { return std::string("halvorix-tray ") + build::kAgentVersion + "\n"; }

std::string aboutTitle() {
  return std::string("Halvorix Agent ") + build::kAgentVersion + " \u00b7 " + hostOf(build::kWebsite);
}

int Main(const std::vector<std::string>& args, std::ostream& out, Program& program) {
  const std::string first = args.empty() ? "" : args.front();
  // Only the first argument counts. The check and the version words return before the lock, so
  // they also work while the app is running.
  if (first == "-check") {
    const View view = program.deps.view(program.deps.now());
    for (const Level level : kLevels) {
      if (program.deps.icon(level).empty()) {
        out << "missing icon for level " << static_cast<int>(level) << "\n";
        return 1;
      }
    }
    out << view.String() << "\n";
    return 0;
  }
  if (first == "version" || first == "-version" || first == "--version") {
    out << versionLine();
    return 0;
  }

  Instance instance = program.lock();
  if (!instance.proceed) return 0;
  std::unique_ptr<MenuBar> bar = program.menuBar();
  // Declared after bar, so tray is destroyed before the object it refers to.
  Tray tray(*bar, program.deps);
  bar->Run([&tray] { tray.onReady(); }, [] {});
  instance.release();
  return 0;
}

}  // namespace halvorix::tray
