// The Qt backend without any display (the offscreen platform).
#include "tray/qt_menu_bar.h"

#include <gtest/gtest.h>

#include <QAction>
#include <cstdlib>

#include "tray/icons.h"

namespace halvorix::tray {
namespace {

// Each test builds its own QtMenuBar, and with it a QApplication, which ends with the test body.
class QtMenuBarTest : public ::testing::Test {
 protected:
  // Qt chooses its platform plugin when the QApplication is constructed, so the variable has to be
  // set before the first bar exists. The 1 overwrites a value already in the environment.
  static void SetUpTestSuite() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
  int argc_ = 1;
  // argv takes writable char pointers, so the name sits in an array and not in a string literal.
  char name_[16] = "tray_qt_test";
  char* argv_[2] = {name_, nullptr};
};

TEST_F(QtMenuBarTest, ItemsFollowTheOperations) {
  QtMenuBar bar(argc_, argv_);
  const ItemId header = bar.AddItem("Halvorix Agent", "");
  bar.AddSeparator();
  const ItemId open = bar.AddItem("Open Halvorix", "Open your Halvorix workspace in the browser");
  bar.Disable(header);
  bar.SetItemTitle(header, "Reporting to Smith & Co");

  // The separator counts as an action too: 0 is the header, 1 the separator, 2 the open item.
  const QList<QAction*> actions = bar.menu().actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_FALSE(actions[0]->isEnabled());
  EXPECT_TRUE(actions[2]->isEnabled());
  bar.Hide(open);
  // "&" is shown as itself, not taken as a keyboard mnemonic.
  EXPECT_EQ(actions[0]->text().toStdString(), "Reporting to Smith && Co");
  // Qt derives iconText from the text without its mnemonic markers, so the doubled ampersand is
  // single again.
  EXPECT_EQ(actions[0]->iconText().toStdString(), "Reporting to Smith & Co");
  EXPECT_EQ(actions[2]->toolTip().toStdString(), "Open your Halvorix workspace in the browser");
  EXPECT_FALSE(actions[2]->isVisible());
  bar.Show(open);
  EXPECT_TRUE(actions[2]->isVisible());

  std::vector<ItemId> clicked;
  bar.OnClick([&](ItemId item) { clicked.push_back(item); });
  actions[2]->trigger();
  actions[0]->trigger();  // a disabled action does not fire
  EXPECT_EQ(clicked, std::vector<ItemId>{open});

  bar.SetTooltip("Halvorix Agent: not running");
  EXPECT_EQ(bar.statusItem().toolTip().toStdString(), "Halvorix Agent: not running");
  EXPECT_TRUE(bar.statusItem().icon().isNull());
  bar.SetIcon(iconFor(Level::kOK), colourIconFor(Level::kOK));
  EXPECT_FALSE(bar.statusItem().icon().isNull());
}

// Run blocks until the third tick calls Quit, so a loop that did not end would hang here and not
// fail.
TEST_F(QtMenuBarTest, LoopRunsTicksAndQuits) {
  QtMenuBar bar(argc_, argv_);
  int ticks = 0;
  bool ready = false, ended = false;
  bar.Run(
      [&] {
        ready = true;
        bar.StartTicker(std::chrono::milliseconds(1), [&] {
          if (++ticks == 3) {
            bar.StopTicker();
            bar.Quit();
          }
        });
      },
      [&] { ended = true; });
  EXPECT_TRUE(ready);
  EXPECT_TRUE(ended);
  EXPECT_EQ(ticks, 3);
}

}  // namespace
}  // namespace halvorix::tray
