// The follow-print printer choice: the printers it lists (the user's data
// winning over the machine's), and exactly what it tells the service.
#include "client/velmoraclient/printer_choice_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>

#include <algorithm>
#include <thread>

#include "client/velmoraclient/message_boxes.h"
#include "client/velmoraclient/resource_ids.h"
#include "common/product.h"
#include "common/queue_records.h"
#include "common/tests/printer_test_support.h"
#include "qt_test_support.h"
#include "support/fake_pipe_server.h"

namespace {

namespace ids = velmora::client::ids;
using testsupport::Bytes;
using velmora::client::CredundancyDlg;

// Runs the follow-print printer choice on lists written to the registry for each test. The fixture
// stores machine and user entries, builds the list and hands the dialog the real pipe sender, with
// a fake service at the other end that records the bytes. Tests pick a row or press a button and
// then compare the message with one put together by wide and narrow. The last test opens the
// dialog from a second thread through the dispatcher, and that thread stays blocked until the
// choice is made.
const std::u16string kQueue = u"0b6e1f9c-6b1f-4a51-9d39-1f4cf0f6a2d3";

FollowPrintPrinter printer(const std::string& queueId, const std::u16string& name, const std::u16string& ip) {
  FollowPrintPrinter p;
  p.printerName = name;
  p.printerLocation = u"Floor 2";
  p.printerModel = u"Office Laser";
  p.printerComment = u"by the stairs";
  // Differs from the queue id on purpose: a message that carried the wrong one of the two would
  // not match.
  p.printerId = "P-" + queueId;
  p.queueId = queueId;
  p.printerIp = ip;
  p.printerLPRPort = u"lp";
  p.printerNetPort = 515;
  return p;
}

// The service pipe's field forms, written out here from the message table.
void wide(Bytes& out, const std::u16string& text) {
  // The length counts bytes and includes the terminator: "shared" has 6 units, so 6 * 2 + 2 = 14,
  // written as 14, 0, 0, 0.
  const uint32_t length = static_cast<uint32_t>(text.size() * 2 + 2);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
  for (char16_t unit : text) {
    out.push_back(static_cast<uint8_t>(unit));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  }
  out.insert(out.end(), {0, 0});
}
void narrow(Bytes& out, const std::string& text) {
  // Counts the terminator too: "job-7" gives 6.
  const uint32_t length = static_cast<uint32_t>(text.size() + 1);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

class PrinterChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    printertest::addPrinter(u"Follow Me");
    ASSERT_TRUE(writeQueue(kQueue, u"Follow Me", u"10.0.0.1", 9100, u"", u"", 0, u"", u"", u"Office Laser", false, 1));
    // The machine knows "shared" and "machine"; the user "shared" (moved
    // since) and "mine".
    ASSERT_TRUE(writeFollowPrintListEntry(HKEY_LOCAL_MACHINE, kQueue, printer("shared", u"Old name", u"10.0.0.7"), 50, 0));
    ASSERT_TRUE(writeFollowPrintListEntry(HKEY_LOCAL_MACHINE, kQueue, printer("machine", u"Hall", u"10.0.0.8"), 40, 1));
    ASSERT_TRUE(writeFollowPrintListEntry(HKEY_CURRENT_USER, kQueue, printer("shared", u"Reception", u"10.0.0.5"), 200, 0));
    ASSERT_TRUE(writeFollowPrintListEntry(HKEY_CURRENT_USER, kQueue, printer("mine", u"Office", u"10.0.0.6"), 100, 1));
    list = std::make_unique<velmora::client::ClientRedundancyList>();
  }

  std::unique_ptr<CredundancyDlg> dialog(const std::u16string& document = u"report.pdf") {
    auto d = std::make_unique<CredundancyDlg>(*list, state.redundancyTexts, boxes, velmora::client::sendToServicePipe,
                                              kQueue, "job-7", document);
    d->show();
    return d;
  }
  static QTableWidget* rows(QWidget& d) { return d.findChild<QTableWidget*>(QString::number(ids::kPrinterChoiceList)); }
  static QPushButton* button(QWidget& d, int id) { return d.findChild<QPushButton*>(QString::number(id)); }
  static QStringList column(QTableWidget& table, int c) {
    QStringList texts;
    // Every cell needs an item, since item() gives null for an empty one.
    for (int r = 0; r < table.rowCount(); ++r) texts << table.item(r, c)->text();
    return texts;
  }

  testsupport::SpoolerProcess spooler;
  // A pointer, so that the list can be made after SetUp has written the entries; plain members are
  // built before it.
  std::unique_ptr<velmora::client::ClientRedundancyList> list;
  velmora::client::GuiDispatcher dispatcher;
  velmora::client::TrayClientState state;
  velmora::client::DesktopUrlOpener opener;
  // Has to stand after the three members it refers to, because members are built in the order of
  // their declaration.
  velmora::client::MessageBoxes boxes{dispatcher, state, opener};
  testsupport::FakePipeServer service{product::kServicePipeName, [](const Bytes&) { return Bytes{}; }};
};

TEST_F(PrinterChoice, ListsTheUsersPrintersFirstAndEachPrinterOnce) {
  auto d = dialog(u"%PRINTJOB% of May");
  QTableWidget* table = rows(*d);
  EXPECT_EQ(column(*table, 0), (QStringList{"Reception", "Office", "Hall"}));
  // The hidden column holds the queue ids. "shared" appears once, in the user's place, and the
  // machine's entry for it is left out.
  EXPECT_EQ(column(*table, 4), (QStringList{"shared", "mine", "machine"}));
  EXPECT_TRUE(table->isColumnHidden(4));
  EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "Name");
  EXPECT_EQ(table->horizontalHeaderItem(3)->text(), "Comment");
  EXPECT_EQ(button(*d, ids::kPrinterChoicePrint)->text(), "Print");
  EXPECT_EQ(button(*d, ids::kPrinterChoiceCancel)->text(), "Cancel");
  // The document name goes in once and is not searched again.
  EXPECT_EQ(d->windowTitle(), "%PRINTJOB% of May");
  EXPECT_EQ(d->findChild<QLabel*>(QString::number(ids::kPrinterChoiceLabel))->text(),
            "Follow-Print is currently unavailable. Please select a printer to print directly to.");
}

TEST_F(PrinterChoice, PrintWithoutASelectionSaysSoAndKeepsTheDialog) {
  auto d = dialog();
  QTest::mouseClick(button(*d, ids::kPrinterChoicePrint), Qt::LeftButton);
  // The click has already returned while the box is open, so the dialog does not block its thread
  // to show it.
  auto* box = qttest::waitForWindow<velmora::client::CHtmlMsgBox>(QString::number(ids::kHtmlMessageBox));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), "Velmora");
  EXPECT_TRUE(box->findChild<QTextBrowser*>()->toPlainText().contains("No printer selected."));
  box->reject();
  EXPECT_TRUE(d->isVisible());
  EXPECT_TRUE(service.messages().empty());
}

TEST_F(PrinterChoice, PrintSendsExactlyTheChoiceAndCancelTheRefusal) {
  auto d = dialog();
  rows(*d)->selectRow(0);
  QTest::mouseClick(button(*d, ids::kPrinterChoicePrint), Qt::LeftButton);
  ASSERT_TRUE(qttest::waitUntil([&] { return !d->isVisible(); }));
  EXPECT_EQ(d->result(), QDialog::Accepted);
  // The message number 19 as four bytes, low byte first. The job, queue id, name, address and LPR
  // name follow, then the port.
  Bytes print{19, 0, 0, 0};
  narrow(print, "job-7");
  wide(print, u"shared");
  wide(print, u"Reception");  // the user's data
  wide(print, u"10.0.0.5");
  narrow(print, "lp");
  // The port takes two bytes without a length, low byte first: 515 is 3, 2.
  print.insert(print.end(), {515 & 0xFF, 515 >> 8});
  // Compares the whole message, so an extra or missing field fails as well as a wrong one.
  EXPECT_EQ(service.waitForMessages(1), std::vector<Bytes>{print});

  auto again = dialog();
  QTest::mouseClick(button(*again, ids::kPrinterChoiceCancel), Qt::LeftButton);
  ASSERT_TRUE(qttest::waitUntil([&] { return !again->isVisible(); }));
  EXPECT_EQ(again->result(), QDialog::Rejected);
  // The refusal carries its number and the job, and nothing about a printer.
  Bytes cancel{20, 0, 0, 0};
  narrow(cancel, "job-7");
  // The fake service still holds the print message from above, so the refusal is the second.
  const auto messages = service.waitForMessages(2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], cancel);
}

TEST_F(PrinterChoice, TheTrayPipeThreadWaitsForTheChoice) {
  std::atomic<bool> returned{false};
  std::thread pipeThread([&] {
    // Returns only when the dialog is done, which is why it needs a thread of its own: the test's
    // thread has to work the dialog meanwhile.
    velmora::client::runRedundancyDialog(dispatcher, state, *list, boxes, velmora::client::sendToServicePipe, kQueue,
                                         "job-8", u"memo.txt");
    returned = true;
  });
  auto* d = qttest::waitForWindow<CredundancyDlg>(QString::number(ids::kPrinterChoiceDialog));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "memo.txt");
  QTableWidget* table = rows(*d);
  // Row 2 is Hall, the machine's own printer. The rectangle is in viewport coordinates, so the
  // clicks go to the viewport.
  const QRect cell = table->visualItemRect(table->item(2, 0));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_TRUE(qttest::waitUntil([&] { return returned.load(); }));
  // If the double click did not end the dialog, this does; otherwise the join below would wait
  // forever.
  if (!returned) d->reject();
  pipeThread.join();
  const auto messages = service.waitForMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0][0], 19);
  Bytes chosen;
  wide(chosen, u"machine");  // the printer double-clicked
  // Searches for the field with its length in front, 4 + 16 bytes for "machine", so a longer text
  // that merely contains the word does not match.
  EXPECT_NE(std::search(messages[0].begin(), messages[0].end(), chosen.begin(), chosen.end()), messages[0].end());
}

}  // namespace
