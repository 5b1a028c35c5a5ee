// What the app needs from a menu-bar (status item) library. The Qt backend implements it; tests
// put a recording fake in its place.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace halvorix::tray {

using ItemId = int;

class MenuBar {
 public:
  virtual ~MenuBar() = default;

  // Runs the event loop until Quit. ready is called once the status item exists; exit when the
  // loop has ended.
  virtual void Run(std::function<void()> ready, std::function<void()> exit) = 0;
  virtual void Quit() = 0;

  virtual void SetTitle(const std::string& title) = 0;
  virtual void SetTooltip(const std::string& tooltip) = 0;
  // PNG bytes: the template picture (shape only, tinted by systems that use template images)
  // and the colour picture for the systems that do not.
  virtual void SetIcon(const std::string& template_png, const std::string& colour_png) = 0;

  virtual ItemId AddItem(const std::string& title, const std::string& tooltip) = 0;
  virtual void AddSeparator() = 0;
  virtual void Disable(ItemId item) = 0;
  virtual void SetItemTitle(ItemId item, const std::string& title) = 0;
  virtual void Show(ItemId item) = 0;
  virtual void Hide(ItemId item) = 0;

  // Clicks on items, delivered one at a time on the event loop.
  virtual void OnClick(std::function<void(ItemId item)> handler) = 0;
  // A repeating tick on the event loop; StopTicker ends it.
  virtual void StartTicker(std::chrono::milliseconds every, std::function<void()> tick) = 0;
  virtual void StopTicker() = 0;
};

}  // namespace halvorix::tray
