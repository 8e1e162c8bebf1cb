// The texts the search tool composes: counts, error-code lines, the reply
// tables of the service, and the test mode's messages.
#include <gtest/gtest.h>

#include "client/search/resource_ids.h"
#include "client/search/search_app.h"
#include "client/search/search_texts.h"

namespace {

using namespace velmora::search;

// A shown code is 11000 plus the message number, so 140 gives 11140 and 5 gives 11005. One printer
// has its own wording, and zero gives a sentence without a number.
TEST(SearchTexts, CountsAndErrorCodeLines) {
  EXPECT_EQ(searchCountText(0), u"No printers found");
  EXPECT_EQ(searchCountText(1), u"Found 1 printer");
  EXPECT_EQ(searchCountText(3), u"Found 3 printers");
  EXPECT_EQ(errorCodeLine(140), u"(Error code: 11140)");
  EXPECT_EQ(errorCodeLine(5), u"(Error code: 11005)");
  EXPECT_EQ(textWithErrorCode(u"Something failed", 125), u"Something failed\n(Error code: 11125)");
  // A name holding a placeholder goes in as it is.
  EXPECT_EQ(stringWithName(ids::kStringDefaultSet, u"Office %s %d"), u"Default printer has been set to Office %s %d");
  // The cut is made at the end of the composed text: 300 letters plus the code line shrink to the
  // first 255 letters, and the code line is lost.
  EXPECT_EQ(cutToMessageLength(textWithErrorCode(std::u16string(300, u'x'), 125)), std::u16string(255, u'x'));
}

// Replies without a message of their own, such as 5 and 99, fall back to 149. The table depends on
// the request type: reply 10 means 147 for an install but only 149 for an uninstall.
TEST(SearchTexts, ReplyCodesGiveTheirMessages) {
  struct Case {
    QueueRequestType type;
    uint32_t reply;
    UINT message;
  } cases[] = {
      {kInstallRequest, 0, 140},   {kInstallRequest, 2, 141},   {kInstallRequest, 3, 142},
      {kInstallRequest, 4, 145},   {kInstallRequest, 9, 146},   {kInstallRequest, 10, 147},
      {kInstallRequest, 11, 148},  {kInstallRequest, 13, 144},  {kInstallRequest, 16, 159},
      {kInstallRequest, 17, 168},  {kInstallRequest, 5, 149},   {kInstallRequest, 99, 149},
      {kUninstallRequest, 0, 140}, {kUninstallRequest, 2, 141}, {kUninstallRequest, 4, 149},
      {kUninstallRequest, 10, 149},
  };
  for (const Case& c : cases)
    EXPECT_EQ(replyMessageString(c.type, c.reply), c.message) << c.type << " " << c.reply;
}

// A box is made of the line naming the printer, the message for the reply and the code line. Reply
// 17 leads to message 168, whose text has two lines itself, and so to code 11168.
TEST(SearchTexts, FailureBoxesNameThePrinterTheMessageAndItsCode) {
  EXPECT_EQ(requestFailureBoxText(kInstallRequest, u"Y", 10),
            u"Installation of printer Y failed!\nA printer with the same name already exists\n(Error code: 11147)");
  EXPECT_EQ(requestFailureBoxText(kInstallRequest, u"Y", 17),
            u"Installation of printer Y failed!\nInstallation failed, client configuration error.\n"
            u"Incorrect serverUUID configured.\n(Error code: 11168)");
  EXPECT_EQ(requestFailureBoxText(kUninstallRequest, u"X", 0),
            u"Uninstall of printer X failed!\nPipe error - service not started?\n(Error code: 11140)");
  // A name of 400 letters already exceeds the limit, so the result is exactly as long as the limit
  // allows.
  EXPECT_EQ(requestFailureBoxText(kInstallRequest, std::u16string(400, u'n'), 2).size(), kLongestMessage);
}

// The program's name is skipped first, with its quotes and spaces if it has them, and so are the
// spaces after it. The rest must equal the word exactly: another letter case, a trailing space or
// a further argument makes it false.
TEST(SearchTexts, OnlyTheExactWordAfterTheProgramAsksForTheErrorMessages) {
  const std::pair<std::u16string, bool> cases[] = {
      {u"VelmoraSearch.exe -showerrors", true},
      {u"\"C:\\Program Files\\Velmora\\VelmoraSearch.exe\"   -showerrors", true},
      {u"VelmoraSearch.exe -showErrors", false},
      {u"VelmoraSearch.exe -showerrors ", false},
      {u"VelmoraSearch.exe -showerrors x", false},
      {u"VelmoraSearch.exe", false},
      {u"-showerrors", false},  // the program's name alone
  };
  // The line is narrowed letter by letter for the failure message, which works because the cases
  // are plain ASCII.
  for (const auto& [line, asks] : cases)
    EXPECT_EQ(asksForErrorMessages(line), asks) << std::string(line.begin(), line.end());
}

}  // namespace
