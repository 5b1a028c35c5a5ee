// The menu bar through Qt: a QSystemTrayIcon with a QMenu (the system status item on macOS).
#pragma once

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>
#include <vector>

#include "tray/menu_bar.h"

namespace halvorix::tray {

class QtMenuBar : public MenuBar {
 public:
  // argc must outlive this object (QApplication keeps a reference to it).
  QtMenuBar(int& argc, char** argv);
  ~QtMenuBar() override;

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

  // For tests of the backend itself.
  QMenu& menu() { return *menu_; }
  QSystemTrayIcon& statusItem() { return *icon_; }

 private:
  QAction* item(ItemId id) const;

  QApplication app_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  QTimer ticker_;
  std::vector<QAction*> items_;  // owned by the menu
  std::function<void(ItemId)> on_click_;
};

}  // namespace halvorix::tray
