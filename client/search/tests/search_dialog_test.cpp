// The search dialog against the test server, the spooler stand-in and a
// service pipe with scripted replies: the listing with its marks, colours
// and sorting, installs and uninstalls, and the directory restriction.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <platform/system_settings.h>

#include "client/search/resource_ids.h"
#include "client/search/search_dialog.h"
#include "common/pipe_codec.h"
#include "common/printer_helpers.h"
#include "common/product.h"
#include "qt_test_support.h"
#include "search_tool_fixture.h"
#include "support/fake_pipe_server.h"
#include "test_server/search_side.h"

namespace {

using namespace velmora::search;
using namespace searchtest;
using pipecodec::PipeReader;
namespace ids = velmora::search::ids;

// Widgets carry their resource id, in decimal digits, as their object name. The search covers the
// whole tree below the dialog and gives null when no child has both that name and the type T.
template <typename T>
T* control(QWidget& dialog, int id) {
  return dialog.findChild<T*>(QString::number(id));
}


// The texts come in row order as shown, so comparing the whole list checks the contents and the
// sorting together.
QStringList column(ResultListModel& model, int c) {
  QStringList texts;
  for (int r = 0; r < model.rowCount(); ++r) texts << model.data(model.index(r, c), Qt::DisplayRole).toString();
  return texts;
}

// The location is derived from the name, "A" giving "A room", so the location column shows whether
// whole rows move together. All records share printerId 1; only the UUID and the name tell them
// apart.
peer::SearchRecordFields printer(const std::string& uuid, const std::u16string& name) {
  return {.printerId = 1, .queueUuid = uuid, .name = name, .location = name + u" room", .comment = u"c",
          .model = u"Office Laser"};
}

class SearchDialog : public SearchDialogTest {
 protected:
  QLineEdit& status() { return *control<QLineEdit>(*dialog_, ids::kStatusLine); }
  void clickSearch() { QTest::mouseClick(control<QPushButton>(*dialog_, ids::kSearchButton), Qt::LeftButton); }
  // Mouse events go to the header's viewport. The point lies five pixels inside the section's left
  // edge at half height, and sectionViewportPosition already allows for horizontal scrolling.
  void clickHeader(int section) {
    QHeaderView* header = dialog_->resultList().horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2));
  }
};

// The records arrive as A, B, C and are listed as C, B, A. B alone has a local queue and is also
// the default printer, so its row carries both the star and the "Yes".
TEST_F(SearchDialog, ASearchListsTheRecordsLastFirstWithTheDefaultPrinterMarked) {
  addInstalledQueue(u"uuid-b", u"B", u"Office Laser");
  ASSERT_TRUE(setDefaultPrinterName(u"B"));
  // The server reports the UUID in other letters than the queue has.
  server_.on(17, peer::answerPrinterSearch(
                     {printer("uuid-a", u"A"), printer("UUID-B", u"B"), printer("uuid-c", u"C")}));
  open();
  // The scripted answer ignores the filter, so none of the returned names contains "Off". What is
  // checked is that the text reaches the server in the request.
  control<QLineEdit>(*dialog_, ids::kNameEdit)->setText(QStringLiteral("Off"));
  clickSearch();
  ASSERT_TRUE(qttest::waitUntil([&] { return status().text() == QStringLiteral("Found 3 printers"); }));
  EXPECT_EQ(peer::readPrinterSearch(server_.request(0)).name, u"Off");
  EXPECT_EQ(column(rows(), kColumnName), (QStringList{"C", "*B", "A"}));
  EXPECT_EQ(column(rows(), kColumnInstalled), (QStringList{"No", "Yes", "No"}));
  EXPECT_EQ(column(rows(), kColumnLocation), (QStringList{"C room", "B room", "A room"}));
  // Row 1 is B, whose model cell is cyan. Row 0 is C, which is not installed: the model returns an
  // invalid variant there.
  EXPECT_EQ(rows().data(rows().index(1, kColumnModel), Qt::BackgroundRole).value<QColor>(), QColor(0, 255, 255));
  EXPECT_FALSE(rows().data(rows().index(0, kColumnModel), Qt::BackgroundRole).isValid());

  // The first click sorts upwards, the second downwards. The star takes no part in the order: "*"
  // comes before "A" in character order, so sorting the shown texts would put "*B" first, not
  // between A and C.
  clickHeader(kColumnName);
  EXPECT_EQ(column(rows(), kColumnName), (QStringList{"A", "*B", "C"}));
  clickHeader(kColumnName);
  EXPECT_EQ(column(rows(), kColumnName), (QStringList{"C", "*B", "A"}));
  EXPECT_EQ(boxes_.count(), 0u);
}

TEST_F(SearchDialog, ReturnSearchesAndASilentServerGivesTheConnectionBoxAndNoRows) {
  // Writes over the port that the fixture's constructor stored under the same key. This has to
  // come before open(); the name stays "Main", which the window title then shows.
  configureServer(u"DefaultServer", peer::closedPort(), u"Main");
  open();
  EXPECT_EQ(dialog_->windowTitle(), QStringLiteral("VelmoraSearch - Main"));
  QLineEdit* name = control<QLineEdit>(*dialog_, ids::kNameEdit);
  name->setFocus();
  // The key goes to the name field and no button is clicked, so the search can only come from
  // Return.
  QTest::keyClick(name, Qt::Key_Return);
  ASSERT_TRUE(qttest::waitUntil([&] { return boxes_.count() == 1; }));
  const auto box = boxes_.boxes().front();
  EXPECT_EQ(box.text, QStringLiteral("A connection to the Velmora server could not be established"));
  // The connection box has an empty caption and an owner window. The box for a failed installation
  // differs in both: its caption is "VelmoraSearch" and it has no owner.
  EXPECT_EQ(box.caption, QString());
  EXPECT_TRUE(box.owned);
  EXPECT_EQ(rows().rowCount(), 0);
  // A failed search leaves the status line empty, so that it cannot be taken for a search that
  // found no printers.
  EXPECT_EQ(status().text(), QString());
}

// The service's side of the pipe: records every request and answers with
// the code scripted for its queue, doing what the service would.
struct ScriptedService {
  // Has to stay declared before the pipe. Members are built in this order and destroyed in
  // reverse, so the handler that calls it never outlives it.
  std::function<uint8_t(uint32_t type, const std::u16string& uuid)> answer;
  testsupport::FakePipeServer pipe{product::kServicePipeName, [this](const testsupport::Bytes& request) {
                                     // The reader moves on with every read: a 32-bit type, two
                                     // one-byte flags, then the UUID. The two flags must be read
                                     // even though they are not used, or the UUID would start at
                                     // the wrong place.
                                     PipeReader r(request);
                                     const uint32_t type = r.u32();
                                     r.u8();  // wait
                                     r.u8();  // by UUID
                                     const std::u16string uuid = r.wide();
                                     // The reply is six bytes long with the code in the first. The
                                     // other five stay zero.
                                     testsupport::Bytes reply(6, 0);
                                     reply[0] = answer(type, uuid);
                                     return reply;
                                   }};
};

// Reads a recorded request in the same field order as the service's handler above. The flag check
// is an EXPECT, so a wrong flag fails the test but the type and UUID are still returned for
// comparison.
std::pair<uint32_t, std::u16string> typeAndQueue(const testsupport::Bytes& request) {
  PipeReader r(request);
  const uint32_t type = r.u32();
  r.u8();
  EXPECT_EQ(r.u8(), 1) << "by UUID";
  return {type, r.wide()};
}

// The server sends Y before X, so X becomes row 0 and Y row 1. X succeeds with reply 1 while Y
// gets reply 10, which stands for message 147 and is shown as 11000 + 147 = 11147.
TEST_F(SearchDialog, TwoRowsInstalledAtOnceEachGetTheirOwnOutcome) {
  server_.on(17, peer::answerPrinterSearch({printer("uuid-y", u"Y"), printer("uuid-x", u"X")}));
  ScriptedService service{[](uint32_t, const std::u16string& uuid) -> uint8_t {
    if (uuid != u"uuid-x") return 10;
    // The queue is added before the success code goes back, so a check made on receiving the reply
    // already finds it.
    addInstalledQueue(u"uuid-x", u"X", u"Office Laser");
    return 1;
  }};
  open();
  clickSearch();
  ASSERT_TRUE(qttest::waitUntil([&] { return rows().rowCount() == 2; }));
  selectRows({0, 1});
  QTest::keyClick(dialog_.get(), Qt::Key_I, Qt::AltModifier);

  // The requests go out from the GUI thread's timers: the wait runs its events.
  ASSERT_TRUE(qttest::waitUntil([&] { return service.pipe.messages().size() == 2; }))
      << service.pipe.messages().size();
  const auto requests = service.pipe.messages();
  // Type 0 is the install request; the uninstall test below expects 2. The requests follow the row
  // order, X first, not the order in which the server sent the records.
  EXPECT_EQ(typeAndQueue(requests[0]), (std::pair<uint32_t, std::u16string>{0, u"uuid-x"}));
  EXPECT_EQ(typeAndQueue(requests[1]), (std::pair<uint32_t, std::u16string>{0, u"uuid-y"}));
  // The marks, the box and the end of the waiting text need not come at the same moment, so the
  // wait asks for all three together.
  ASSERT_TRUE(qttest::waitUntil([&] {
    return column(rows(), kColumnInstalled) == QStringList({"Yes", "No"}) && boxes_.count() == 1 &&
           status().text() != QStringLiteral("Installing - please wait");
  }));
  EXPECT_EQ(column(rows(), kColumnName), (QStringList{"X", "Y"}));
  EXPECT_EQ(rows().data(rows().index(0, kColumnName), Qt::BackgroundRole).value<QColor>(), QColor(100, 255, 100));
  const auto box = boxes_.boxes().front();
  EXPECT_EQ(box.text, QStringLiteral("Installation of printer Y failed!\nA printer with the same name already "
                                     "exists\n(Error code: 11147)"));
  EXPECT_EQ(box.caption, QStringLiteral("VelmoraSearch"));
  EXPECT_FALSE(box.owned);

  // Installing an installed row, or with nothing selected, sends nothing.
  // The progress windows took the activation; the user comes back.
  dialog_->activateWindow();
  ASSERT_TRUE(qttest::waitUntil([&] { return dialog_->isActiveWindow(); }));
  // Row 0 is installed by now, so the first key press must give neither a request nor a box. The
  // second, with nothing selected, gives the single new box: the boxes go from 1 to 2 while the
  // requests stay at 2.
  selectRows({0});
  QTest::keyClick(dialog_.get(), Qt::Key_I, Qt::AltModifier);
  dialog_->resultList().clearSelection();
  QTest::keyClick(dialog_.get(), Qt::Key_I, Qt::AltModifier);
  ASSERT_TRUE(qttest::waitUntil([&] { return boxes_.count() == 2; })) << boxes_.count();
  EXPECT_EQ(boxes_.boxes().back().text, QStringLiteral("No queue selected!"));
  EXPECT_EQ(service.pipe.messages().size(), 2u);
}

TEST_F(SearchDialog, UninstallInTheInstalledListRemovesTheQueueAndItsRow) {
  addInstalledQueue(u"uuid-x", u"X", u"Office Laser");
  addInstalledQueue(u"uuid-z", u"Z", u"Office Laser");
  // Has to be set before open(): the rows are expected as soon as the dialog has started, without
  // any search and with no search answer scripted.
  setMachineNumber(u"ListInstalledPrinters", 1);
  ScriptedService service{[](uint32_t, const std::u16string& uuid) -> uint8_t {
    // The printer's name is fixed, so this script only suits a request for uuid-x.
    removeInstalledQueue(uuid, u"X");
    return 1;
  }};
  open();
  ASSERT_EQ(column(rows(), kColumnName), (QStringList{"X", "Z"}));
  selectRows({0});
  QTest::keyClick(dialog_.get(), Qt::Key_U, Qt::AltModifier);
  // In this list an uninstalled queue loses its row. In a search listing the row stays and its
  // mark turns back to "No".
  ASSERT_TRUE(qttest::waitUntil([&] { return rows().rowCount() == 1; }));
  EXPECT_EQ(column(rows(), kColumnName), QStringList{"Z"});
  EXPECT_EQ(typeAndQueue(service.pipe.messages().at(0)), (std::pair<uint32_t, std::u16string>{2, u"uuid-x"}));
  EXPECT_EQ(status().text(), QStringLiteral("Uninstall of printer X successful"));
}

TEST_F(SearchDialog, TheServicesFailureIsShownWithItsCode) {
  server_.on(17, peer::answerPrinterSearch({printer("uuid-x", u"X")}));
  open();
  clickSearch();
  ASSERT_TRUE(qttest::waitUntil([&] { return rows().rowCount() == 1; }));
  selectRows({0});
  // No service at all: the pipe cannot be opened.
  QTest::keyClick(dialog_.get(), Qt::Key_I, Qt::AltModifier);
  ASSERT_TRUE(qttest::waitUntil([&] { return boxes_.count() == 1; }));
  // This is the text that reply code 0 gives: message 140, shown as 11140.
  EXPECT_EQ(boxes_.boxes().front().text,
            QStringLiteral("Installation of printer X failed!\nPipe error - service not started?\n(Error code: 11140)"));
  // The status line has a wait of its own, as it may change only after the box has been recorded.
  ASSERT_TRUE(qttest::waitUntil([&] { return status().text() == QStringLiteral("Installation of printer X failed!"); }));
}

// SetUp runs after the fixture's constructor has written the server settings and before the test
// body calls open(), so the dialog starts with the restriction in place. The location answer holds
// two ids, 7 and 42, for a path of three levels, which makes the match partial and Building1 the
// deepest level found.
class DirectoryRestriction : public SearchDialog {
 protected:
  void SetUp() override {
    // The name lists its units from the innermost outwards. The request turns them round and
    // leaves out the CN and DC parts, giving "Site1/Building1/Floor2".
    platform::setSystemSetting("directorycomputername", "CN=PC1,OU=Floor2,OU=Building1,OU=Site1,DC=x");
    setMachineNumber(u"OUMatch", 1);
    // The server knows Site1 and Building1, not Floor2.
    server_.on(62, peer::answerLocations({.entries = {{.id = 42, .name = u"Building1"}}, .numbers = {7, 42}}));
    server_.on(17, peer::answerPrinterSearch({printer("uuid-x", u"X")}));
  }
};

TEST_F(DirectoryRestriction, APartialMatchWithRestrictionTwoForbidsSearching) {
  setMachineNumber(u"OURestrict", 2);
  open();
  // No wait is needed, because the box comes while the dialog starts and open() returns only after
  // that.
  ASSERT_EQ(boxes_.count(), 1u);
  const auto box = boxes_.boxes().front();
  EXPECT_TRUE(box.text.startsWith(QStringLiteral("Configuration error. Unable to match computer location")));
  EXPECT_EQ(box.caption, QStringLiteral("VelmoraSearch"));
  EXPECT_FALSE(control<QPushButton>(*dialog_, ids::kSearchButton)->isEnabled());
  EXPECT_EQ(peer::readLocationRequest(server_.request(0)).text, u"Site1/Building1/Floor2");
  // Return still reaches the search, which only clears the list.
  dialog_->search();
  // The one request is still the location lookup made at the start.
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(rows().rowCount(), 0);
}

TEST_F(DirectoryRestriction, RestrictionOneLimitsTheRegionToTheMatchedPath) {
  setMachineNumber(u"OURestrict", 1);
  open();
  EXPECT_EQ(boxes_.count(), 0u);
  EXPECT_EQ(control<QLineEdit>(*dialog_, ids::kRegionText)->text(), QStringLiteral("\\Site1\\Building1"));
  clickSearch();
  ASSERT_TRUE(qttest::waitUntil([&] { return rows().rowCount() == 1; }));
  // Request 0 was the location lookup, so the search is request 1. It carries 42, the id of
  // Building1, the last level matched.
  EXPECT_EQ(peer::readPrinterSearch(server_.request(1)).locationId, 42);

  // The region dialog offers no "Select all"; its tree holds the first level
  // only.
  server_.on(62, peer::answerLocations({.entries = {{.id = 7, .name = u"Site1", .hasChildren = 0},
                                                    {.id = 8, .name = u"Site2", .hasChildren = 0}}}));
  bool seen = false;
  // Has to be set up before chooseRegion(), which returns only when the dialog ends. The callback
  // runs from a timer inside the dialog's event loop, and its reject() lets the call return.
  actOnModalDialog(QString::number(ids::kRegionDialog), [&](QDialog& region) {
    seen = true;
    EXPECT_FALSE(control<QPushButton>(region, ids::kSelectAll)->isVisible());
    auto* tree = control<QTreeWidget>(region, ids::kRegionTree);
    // The server offers Site1 and Site2, but only Site1 lies on the matched path.
    EXPECT_EQ(tree->topLevelItemCount(), 1);
    // The EXPECT above does not stop the callback. Without this check an empty tree would give a
    // null item and a crash before reject() closes the dialog.
    if (tree->topLevelItemCount() > 0) {
      EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Site1"));
    }
    region.reject();
  });
  dialog_->chooseRegion();
  // Shows that the callback really ran; otherwise its checks would be skipped unnoticed.
  EXPECT_TRUE(seen);
  EXPECT_EQ(control<QLineEdit>(*dialog_, ids::kRegionText)->text(), QStringLiteral("\\Site1\\Building1"));
}

}  // namespace
