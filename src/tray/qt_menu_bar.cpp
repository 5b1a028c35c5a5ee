#include "tray/qt_menu_bar.h"

#include <QCursor>
#include <QPixmap>

#include <string_view>

#include "build_config.h"

namespace halvorix::tray {

namespace {

constexpr bool kTemplateImages = std::string_view(build::kOS) == "darwin";

// QAction reads "&" as a keyboard mnemonic; a workspace named "Smith & Co" must stay whole.
QString menuText(const std::string& text) { return QString::fromStdString(text).replace('&', "&&"); }

QPixmap pixmapOf(const std::string& png) {
  QPixmap picture;
  picture.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<uint>(png.size()), "PNG");
  return picture;
}

}  // namespace

QtMenuBar::QtMenuBar(int& argc, char** argv)
    : app_(argc, argv), menu_(std::make_unique<QMenu>()), icon_(std::make_unique<QSystemTrayIcon>()) {
  QApplication::setQuitOnLastWindowClosed(false);
  menu_->setToolTipsVisible(true);
  icon_->setContextMenu(menu_.get());
  // macOS opens the menu on any click; elsewhere a plain click only reports the activation.
  if (!kTemplateImages) {
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, menu_.get(), [this](QSystemTrayIcon::ActivationReason why) {
      if (why == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
    });
  }
}

QtMenuBar::~QtMenuBar() {
  icon_->hide();
  icon_->setContextMenu(nullptr);
}

void QtMenuBar::Run(std::function<void()> ready, std::function<void()> exit) {
  ready();
  icon_->show();
  QApplication::exec();
  exit();
}

void QtMenuBar::Quit() { QApplication::quit(); }

// A status item shows a title beside its icon only on macOS, and Qt has no such title: the app
// sets it empty anyway.
void QtMenuBar::SetTitle(const std::string&) {}

void QtMenuBar::SetTooltip(const std::string& tooltip) { icon_->setToolTip(QString::fromStdString(tooltip)); }

void QtMenuBar::SetIcon(const std::string& template_png, const std::string& colour_png) {
  if (kTemplateImages) {
    QIcon icon(pixmapOf(template_png));
    icon.setIsMask(true);
    icon_->setIcon(icon);
  } else {
    icon_->setIcon(QIcon(pixmapOf(colour_png)));
  }
}

ItemId QtMenuBar::AddItem(const std::string& title, const std::string& tooltip) {
  QAction* action = menu_->addAction(menuText(title));
  if (!tooltip.empty()) action->setToolTip(QString::fromStdString(tooltip));
  const ItemId id = static_cast<ItemId>(items_.size());
  items_.push_back(action);
  QObject::connect(action, &QAction::triggered, menu_.get(), [this, id] {
    if (on_click_) on_click_(id);
  });
  return id;
}

void QtMenuBar::AddSeparator() { menu_->addSeparator(); }

QAction* QtMenuBar::item(ItemId id) const {
  return id >= 0 && static_cast<std::size_t>(id) < items_.size() ? items_[static_cast<std::size_t>(id)] : nullptr;
}

void QtMenuBar::Disable(ItemId id) {
  if (QAction* action = item(id)) action->setEnabled(false);
}

void QtMenuBar::SetItemTitle(ItemId id, const std::string& title) {
  if (QAction* action = item(id)) action->setText(menuText(title));
}

void QtMenuBar::Show(ItemId id) {
  if (QAction* action = item(id)) action->setVisible(true);
}

void QtMenuBar::Hide(ItemId id) {
  if (QAction* action = item(id)) action->setVisible(false);
}

void QtMenuBar::OnClick(std::function<void(ItemId)> handler) { on_click_ = std::move(handler); }

void QtMenuBar::StartTicker(std::chrono::milliseconds every, std::function<void()> tick) {
  ticker_.disconnect();
  QObject::connect(&ticker_, &QTimer::timeout, std::move(tick));
  ticker_.start(every);
}

void QtMenuBar::StopTicker() { ticker_.stop(); }

}  // namespace halvorix::tray
