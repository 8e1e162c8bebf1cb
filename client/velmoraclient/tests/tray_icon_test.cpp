// The tray icon as the shell sees it, and the popup menu built from the
// machine's settings.
#include "client/velmoraclient/tray_menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>

#include "client/velmoraclient/main_frame.h"
#include "client/velmoraclient/window_front.h"
#include "qt_test_support.h"
#include "recording_tray_host.h"

namespace {

using namespace velmora::client;
using traytest::RecordingTrayHost;

// The pixmap is filled so that the icon is not null; addIcon refuses a null one.
QIcon anIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::red);
  return QIcon(pixmap);
}

// The icon object keeps its own entries and tells the shell about them only when they are shown,
// changed or hidden. The recorded calls show which of these steps reach the shell and as what.
TEST(SysTrayIcon, KeepsItsEntriesAsTheShellDoes) {
  RecordingTrayHost host;
  CSysTrayIcon icon(host);
  // The refused icon leaves no entry behind, so showing id 1 fails too.
  EXPECT_FALSE(icon.addIcon(QIcon(), 1, u"tip"));
  EXPECT_FALSE(icon.showIcon(1));
  ASSERT_TRUE(icon.addIcon(anIcon(), 1, u"first"));
  EXPECT_FALSE(icon.addIcon(anIcon(), 1, u"second"));  // the first stays
  EXPECT_TRUE(host.calls().empty());                    // added, not shown

  EXPECT_TRUE(icon.showIcon(1));
  EXPECT_TRUE(icon.showIcon(1));
  EXPECT_TRUE(icon.setTooltip(1, std::u16string(200, u't')));
  EXPECT_TRUE(icon.hideIcon(1));
  EXPECT_TRUE(icon.showIcon(1));  // hidden: added to the shell again
  const auto calls = host.calls();
  // The five calls are the first show as an add, the second show as a modify, the tooltip as a
  // modify, the hide as a delete, and the last show as an add again.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].action, TrayNotify::kAdd);
  EXPECT_EQ(calls[0].entry.flags, kTrayMessage | kTrayIcon | kTrayTip);
  EXPECT_EQ(calls[0].entry.tip, u"first");
  EXPECT_EQ(calls[1].action, TrayNotify::kModify);
  // The 200 characters are cut to 127, which leaves room for the terminating null in the shell's
  // 128-character field.
  EXPECT_EQ(calls[2].entry.tip, std::u16string(127, u't'));
  EXPECT_EQ(calls[3].action, TrayNotify::kDelete);
  EXPECT_EQ(calls[4].action, TrayNotify::kAdd);

  // Removing drops the entry itself, unlike hiding, so each later call for this id fails.
  EXPECT_TRUE(icon.removeIcon(1));
  EXPECT_FALSE(host.icon(1));
  EXPECT_FALSE(icon.showIcon(1));
  EXPECT_FALSE(icon.setTooltip(1, u"gone"));
  EXPECT_FALSE(icon.showBalloon(1, u"c", u"t", 1, 15));
}

TEST(SysTrayIcon, BalloonsAreCutToTheShellsSizesAndShowOnce) {
  RecordingTrayHost host;
  CSysTrayIcon icon(host);
  ASSERT_TRUE(icon.addIcon(anIcon(), 1, u"tip"));
  ASSERT_TRUE(icon.showIcon(1));
  // Types 1 to 3 map to their own icons; 0 and a value outside the range, such as 7, give none.
  const struct {
    uint32_t infoType;
    uint32_t shown;
  } types[] = {{0, kInfoNone}, {1, kInfoInformation}, {2, kInfoWarning}, {3, kInfoError}, {7, kInfoNone}};
  for (const auto& type : types)
    EXPECT_TRUE(icon.showBalloon(1, std::u16string(100, u'c'), std::u16string(300, u'x'), type.infoType, 15));
  // This change is sent after the balloons and must not carry the last one again, so the count
  // below stays at five.
  icon.setTooltip(1, u"later");
  const auto balloons = host.balloons();
  ASSERT_EQ(balloons.size(), std::size(types));
  for (size_t i = 0; i < balloons.size(); ++i) {
    EXPECT_EQ(balloons[i].infoType, types[i].shown) << "info type " << types[i].infoType;
    // Title and text are cut to one less than the shell's fields of 64 and 256 characters. The 15
    // passed in is seconds, the shell entry holds milliseconds.
    EXPECT_EQ(balloons[i].infoTitle, std::u16string(63, u'c'));
    EXPECT_EQ(balloons[i].info, std::u16string(255, u'x'));
    EXPECT_EQ(balloons[i].timeoutMilliseconds, 15000u);
  }
}

struct MenuCase {
  const char* name;
  TrayMenuSettings settings;
  std::vector<std::pair<int, std::u16string>> entries;  // command, text
  bool onlyClientBilling;
  bool searchTool;
};
// GoogleTest finds this by its name and prints the case's name in messages instead of its raw
// bytes.
void PrintTo(const MenuCase& c, std::ostream* out) { *out << c.name; }

class TrayMenu : public ::testing::TestWithParam<MenuCase> {};

TEST_P(TrayMenu, NumbersItsEntriesFrom48007InTheirOrder) {
  const MenuCase& c = GetParam();
  const TrayMenuModel model(c.settings);
  std::vector<std::pair<int, std::u16string>> entries;
  // The root's children are in display order, so the comparison checks both the order and the
  // numbers.
  for (const auto& child : model.root.children) entries.emplace_back(child->command(), child->text);
  EXPECT_EQ(entries, c.entries);
  EXPECT_EQ(model.onlyClientBilling, c.onlyClientBilling);
  EXPECT_EQ(model.searchTool, c.searchTool);
  // One below the first command, so it has no action whatever the settings.
  EXPECT_EQ(model.actionFor(48006), std::nullopt);
}

// Shared by the AllFour case and by the tests of the actions and the popup.
const TrayMenuSettings kAllOn{.trayIconMode = 1, .searchTool = true, .selfService = true, .clientBilling = true,
                              .logout = true};

// Numbers are given only to entries that exist, so "Manage my print jobs" is 48008 behind the
// search entry but 48007 when alone. The billing flag needs billing to be the sole entry: it is
// false in AllFour. Mode 2 yields no entries even with billing on, while modes 1 and 5 build them.
// The lambda turns each case's name into the end of its test name.
INSTANTIATE_TEST_SUITE_P(
    Settings, TrayMenu,
    ::testing::Values(
        MenuCase{"OnlyBilling", {.trayIconMode = 1, .clientBilling = true}, {{48007, u"Client billing"}}, true, false},
        MenuCase{"AllFour",
                 kAllOn,
                 {{48007, u"Search for printers"},
                  {48008, u"Manage my print jobs"},
                  {48009, u"Client billing"},
                  {48010, u"Log out from Velmora"}},
                 false,
                 true},
        MenuCase{"SelfServiceFirst", {.selfService = true}, {{48007, u"Manage my print jobs"}}, false, false},
        MenuCase{"Nothing", {}, {}, false, false},
        MenuCase{"ModeTwoBuildsNone", {.trayIconMode = 2, .clientBilling = true}, {}, false, false},
        MenuCase{"ModeFiveBuildsThem", {.trayIconMode = 5, .clientBilling = true}, {{48007, u"Client billing"}}, true,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// A number means nothing without its model, since it depends on the entries before it; actionFor
// does the translation.
TEST(TrayMenu, TheActionsFollowTheirEntries) {
  const TrayMenuModel model(kAllOn);
  EXPECT_EQ(model.actionFor(48007), kActionStartSearchTool);
  EXPECT_EQ(model.actionFor(48008), kActionSelfService);
  EXPECT_EQ(model.actionFor(48009), kActionClientBilling);
  EXPECT_EQ(model.actionFor(48010), kActionSignOut);
}

std::vector<QString> popupTexts(QMenu& menu) {
  std::vector<QString> texts;
  for (QAction* action : menu.actions()) texts.push_back(action->text());
  return texts;
}

// The icon holds a reference to the signedIn flag, so the same icon offers three entries at first
// and four after the flag changes. The flag and the list of chosen commands are declared before
// the icon and so outlive it.
TEST(TrayMenu, ARightPressOpensThePopupWithSignOutOnlyForASignedInUser) {
  RecordingTrayHost host;
  std::atomic<bool> signedIn{false};
  std::vector<int> chosen;
  CMyAppTrayIcon icon(host, kAllOn, signedIn, {.onCommand = [&](int command) { chosen.push_back(command); }});
  ASSERT_TRUE(icon.addIcon(programIcon(), 1, u"VelmoraClient"));
  host.click(1, TrayMouse::kOther);
  EXPECT_EQ(icon.openPopup(), nullptr);  // a single left click does nothing

  host.click(1, TrayMouse::kRightButton);
  // The popup appears through the event loop, so the test pumps events until it is visible.
  ASSERT_TRUE(qttest::waitUntil([&] { return icon.openPopup() && icon.openPopup()->isVisible(); }));
  EXPECT_EQ(popupTexts(*icon.openPopup()),
            (std::vector<QString>{"Search for printers", "Manage my print jobs", "Client billing"}));
  // Closed before the next right press, so that the popup examined afterwards is the one opened
  // for the signed-in user.
  icon.openPopup()->close();

  signedIn = true;
  host.click(1, TrayMouse::kRightButton);
  ASSERT_TRUE(qttest::waitUntil([&] { return icon.openPopup() && icon.openPopup()->isVisible(); }));
  QMenu* popup = icon.openPopup();
  ASSERT_EQ(popup->actions().size(), 4);
  EXPECT_EQ(popup->actions()[3]->text(), "Log out from Velmora");
  popup->actions()[3]->trigger();
  // The fourth entry has index 3, hence 48007 + 3 = 48010.
  EXPECT_EQ(chosen, std::vector<int>{48010});
}

// Billing runs when it is the icon's only feature, search goes before billing when both are on,
// and self-service alone runs neither callback.
TEST(TrayMenu, ADoubleClickRunsTheIconsAction) {
  const struct {
    TrayMenuSettings settings;
    const char* expected;
  } cases[] = {
      {{.trayIconMode = 1, .clientBilling = true}, "billing"},
      {{.trayIconMode = 1, .searchTool = true, .clientBilling = true}, "search"},
      {{.trayIconMode = 1, .selfService = true}, ""},
  };
  for (const auto& c : cases) {
    RecordingTrayHost host;
    std::atomic<bool> signedIn{false};
    // Each callback appends, so an action that ran twice or together with the other would show in
    // the text.
    std::string ran;
    CMyAppTrayIcon icon(host, c.settings, signedIn,
                        {.runBillingDialog = [&] { ran += "billing"; }, .startSearchTool = [&] { ran += "search"; }});
    ASSERT_TRUE(icon.addIcon(programIcon(), 1, u"VelmoraClient"));
    host.click(1, TrayMouse::kLeftDoubleClick);
    // Checked without pumping events, so the action has to run within the click call itself.
    EXPECT_EQ(ran, c.expected);
  }
}

TEST(WindowFront, AWindowAndTheDialogItHasOpenComeToTheFront) {
  EXPECT_FALSE(bringWindowToFront(nullptr));
  QWidget window;
  // The result is false although the call does show the window, as the next line checks.
  EXPECT_FALSE(bringWindowToFront(&window));  // it was not shown before
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());

  // Declared after its parent, the dialog is destroyed first; otherwise the parent would delete an
  // object on the stack.
  QDialog dialog(&window);
  dialog.open();
  ASSERT_TRUE(qttest::waitUntil([&] { return QApplication::activeModalWidget() == &dialog; }));
  // Minimizes the window while its modal dialog is open; the call below must bring back both.
  window.showMinimized();
  EXPECT_TRUE(bringWindowToFront(&window));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(dialog.isMinimized());
}

}  // namespace
