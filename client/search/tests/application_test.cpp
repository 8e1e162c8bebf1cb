// The search tool as a process: one instance per user and session, the
// error-message test mode, the About text, and the printer properties
// through the printer tool.
#include <gtest/gtest.h>

#include <platform/message_box_journal.h>
#include <platform/printer_tool_journal.h>

#include <atomic>

#include "client/search/about_dialog.h"
#include "client/search/printer_properties.h"
#include "client/search/search_app.h"
#include "client/search/single_instance.h"
#include "common/registry_helpers.h"
#include "search_tool_fixture.h"
#include "support/foreground_program.h"

namespace {

using namespace velmora::search;
using namespace searchtest;

std::u16string userName() {
  WCHAR name[64] = {};
  DWORD size = 64;
  EXPECT_TRUE(GetUserNameW(name, &size));
  return name;
}

TEST(SingleInstance, TheMutexNamesDomainAndUserAndASecondStartOnlyAsksTheFirst) {
  SetEnvironmentVariableW(u"USERDOMAIN", u"OFFICE");
  EXPECT_EQ(singleInstanceMutexName(), std::u16string(kMutexPrefix) + u"-OFFICE-" + userName());
  SetEnvironmentVariableW(u"USERDOMAIN", nullptr);
  // An unset variable stays as it is written.
  const std::u16string name = singleInstanceMutexName();
  EXPECT_EQ(name, std::u16string(kMutexPrefix) + u"-%USERDOMAIN%-" + userName());

  EXPECT_FALSE(anotherInstanceRuns(name));
  std::atomic<int> asked{0};
  const InstanceAnswerer answerer(name, [&] { ++asked; });
  EXPECT_TRUE(anotherInstanceRuns(name));
  EXPECT_TRUE(askRunningInstance(name));
  EXPECT_EQ(asked.load(), 1);

  // The program itself: it ends on its own, without a window of its own,
  // once the running instance has answered.
  testsupport::ForegroundProgram second(VELMORA_SEARCH_PATH, {});
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.waitForExit(), std::optional<int>(0)) << second.output();
  EXPECT_EQ(asked.load(), 2);
}

TEST(SingleInstance, NoAnswerWithoutARunningInstance) {
  EXPECT_FALSE(askRunningInstance(std::u16string(kMutexPrefix) + u"-nobody-here"));
}

TEST(TestMode, EveryMessageIsShownInTurnWithItsCode) {
  BoxRecorder boxes;
  showAllErrorMessages();
  const auto shown = boxes.boxes();
  const int codes[] = {125, 134, 140, 141, 142, 144, 145, 146, 147, 148, 149};
  ASSERT_EQ(shown.size(), std::size(codes));
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_TRUE(shown[i].text.endsWith(QStringLiteral("\n(Error code: 11%1)").arg(codes[i]))) << shown[i].text.toStdString();
    EXPECT_EQ(shown[i].caption, QStringLiteral("VelmoraSearch"));
    EXPECT_EQ(shown[i].style, static_cast<unsigned>(MB_ICONERROR));
    EXPECT_FALSE(shown[i].owned);
  }
  EXPECT_EQ(shown.front().text,
            QStringLiteral("A connection to the Velmora server could not be established\n(Error code: 11125)"));
}

TEST(AboutBox, ShowsTheInstalledVersionOrNone) {
  EXPECT_EQ(aboutVersionText(), u"Velmora client version ");
  createKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velmora");
  ASSERT_TRUE(regSetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velmora", u"ProductVersion", u"5.2.0.117"));
  EXPECT_EQ(aboutVersionText(), u"Velmora client version 5.2.0.117");
}

TEST(UserRegistry, AWritableKeyShowsNothing) {
  BoxRecorder boxes;
  EXPECT_TRUE(checkUserRegistryWritable());
  EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(SearchToolTest, PrinterPropertiesRunThePrinterToolAndRefuseAQuoteInTheName) {
  EXPECT_EQ(printerPropertiesCommandLine(u"Office A"), u"RUNDLL32.EXE PRINTUI.DLL,PrintUIEntry /p /n \"Office A\"");
  EXPECT_EQ(printerPropertiesCommandLine(u"Office\" /x \"A"), u"");
  addInstalledQueue(u"uuid-a", u"Office A", u"Office Laser");
  EXPECT_TRUE(runPrinterProperties(u"Office A"));
  EXPECT_FALSE(runPrinterProperties(u"Office\" /Ss /a \"C:\\x"));
  EXPECT_EQ(platform::readPrinterPropertiesJournal(), std::vector<std::u16string>{u"Office A"});
}

}  // namespace
