// The menu bar through AppKit: an NSStatusItem with an NSMenu, driven from plain C++ through the
// Objective-C runtime (see objc.h). The same code runs on macOS and, for tests, on GNUstep.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tray/appkit/objc.h"
#include "tray/menu_bar.h"

namespace halvorix::tray {

class AppKitMenuBar : public MenuBar {
 public:
  // Connects to the window system (NSApplication) and makes the status item and its menu.
  AppKitMenuBar();
  ~AppKitMenuBar() override;
  AppKitMenuBar(const AppKitMenuBar&) = delete;
  AppKitMenuBar& operator=(const AppKitMenuBar&) = delete;

  void Run(std::function<void()> ready, std::function<void()> exit) override;
  void Quit() override;
  void SetTitle(const std::string& title) override;
  void SetTooltip(const std::string& tooltip) override;
  void SetIcon(const std::string& template_png, const std::string& colour_png) override;
  ItemId AddItem(const std::string& title, const std::string& tooltip) override;
  void AddSeparator() override;
  void Disable(ItemId item) override;
  void SetItemTitle(ItemId item, const std::string& title) override;
  void Show(ItemId item) override;
  void Hide(ItemId item) override;
  void OnClick(std::function<void(ItemId item)> handler) override;
  void StartTicker(std::chrono::milliseconds every, std::function<void()> tick) override;
  void StopTicker() override;

  // Runs action once on the event loop after the delay.
  void Later(std::chrono::milliseconds delay, std::function<void()> action);

  // For tests of the backend: the NSMenu and the NSStatusItem.
  objc::id menu() const { return menu_; }
  objc::id statusItem() const { return item_; }

  // Entry points of the run-time made target class; not for other callers.
  void clicked(objc::id sender);
  void fired(objc::id timer);

 private:
  struct Entry {
    objc::id item;  // retained NSMenuItem (a separator too)
    bool shown;
  };
  // What shows the status item's picture, title and tooltip: its button where there is one,
  // else the item itself.
  objc::id face() const;
  Entry* entry(ItemId id);
  objc::id addTimer(double seconds, bool repeats);

  objc::id app_ = nullptr;
  objc::id target_ = nullptr;      // retained; action target, timer target and app delegate
  objc::id status_bar_ = nullptr;  // retained when we made it ourselves
  bool own_status_bar_ = false;
  objc::id item_ = nullptr;  // retained NSStatusItem
  objc::id menu_ = nullptr;  // retained NSMenu
  std::vector<Entry> entries_;
  std::vector<std::size_t> items_;  // ItemId -> index in entries_
  std::function<void(ItemId)> on_click_;
  objc::id ticker_ = nullptr;  // retained repeating NSTimer
  std::function<void()> tick_;
  std::map<objc::id, std::function<void()>> later_;  // retained one-shot NSTimers
  bool quitting_ = false;
};

}  // namespace halvorix::tray
