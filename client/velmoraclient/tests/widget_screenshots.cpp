// Pictures of the tray client's HTML message box, printer choice, billing and
// PIN dialogs and its tray menu, for a person to look at: scripts/screenshots
// runs this under Xvfb on a machine root of its own and leaves the PNG files
// in the build folder. Never compared by a test.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QTableWidget>
#include <QTest>

#include <cstdio>
#include <string>

#include "client/velmoraclient/billing_dialog.h"
#include "client/velmoraclient/html_message_box.h"
#include "client/velmoraclient/message_boxes.h"
#include "client/velmoraclient/pin_dialog.h"
#include "tests/support/widget_picture.h"
#include "client/velmoraclient/printer_choice_dialog.h"
#include "client/velmoraclient/resource_ids.h"
#include "client/velmoraclient/tray_menu.h"
#include "recording_tray_host.h"

namespace {

using namespace velmora::client;

FollowPrintPrinter samplePrinter(const std::string& id, const std::u16string& name, const std::u16string& location) {
  FollowPrintPrinter p;
  p.printerName = name;
  p.printerLocation = location;
  p.printerModel = u"Office Laser 4200";
  p.printerComment = u"colour, duplex";
  p.queueId = id;
  p.printerIp = u"10.0.0.5";
  p.printerLPRPort = u"lp";
  p.printerNetPort = 515;
  return p;
}

// The billing dialog for a held job, with a suggested and a recent code;
// nothing is asked of a server for the picture.
bool saveBillingDialog(MessageBoxes& boxes, const QString& folder) {
  ClientBillingManualDlg::Setup setup;
  setup.caption = u"Velmora Client Billing";
  setup.body = u"Set a billing code for report.pdf. Press cancel to delete print job.";
  setup.reference = "job-1";
  setup.offer = {u"PRJ-2041", true};
  setup.recentCodes = {u"PRJ-2041", u"ADMIN-7", u"TRAVEL-3"};
  setup.textsFetched = true;
  setup.connection = {"127.0.0.1", 1, "token"};
  ClientBillingManualDlg dialog(setup, setup.connection.open(), boxes);
  return testsupport::saveWidgetPicture(dialog, folder, "billing_dialog.png");
}

// The PIN dialog with the first entry made and the second asked for.
bool savePinDialog(const QString& folder) {
  pincodeDlg dialog({.minLength = 4, .maxLength = 6, .reference = "job-1", .caption = u"Create a PIN-code",
                     .text = u"Printing requires entering a pin code. The pin code will later be used to release "
                             u"the print job(s) at the printer.",
                     .digitsOnly = true},
                    [](const std::u16string&) {});
  dialog.findChild<QLineEdit*>(QString::number(ids::kPinFirst))->setText("1234");
  return testsupport::saveWidgetPicture(dialog, folder, "pin_dialog.png");
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString(".");
  DesktopUrlOpener opener;
  bool saved = true;

  CHtmlMsgBox box(u"Your print job <b>report.pdf</b> was deleted.<br>See <a href=\"https://print.example/jobs\">your "
                  u"jobs</a> for details.",
                  u"Velmora", 0x31, opener);
  saved &= testsupport::saveWidgetPicture(box, folder, "html_message_box.png");
  CHtmlMsgBox question(u"Wrong username or password.\nRetry?", u"Velmora", 0x24, opener);
  saved &= testsupport::saveWidgetPicture(question, folder, "html_message_box_yes_no.png");

  GuiDispatcher dispatcher;
  TrayClientState state;
  MessageBoxes boxes(dispatcher, state, opener);
  ClientRedundancyList list;
  const std::u16string queue = u"0b6e1f9c-6b1f-4a51-9d39-1f4cf0f6a2d3";
  list.add(queue, samplePrinter("p-1", u"Reception", u"Ground floor"), 300);
  list.add(queue, samplePrinter("p-2", u"Floor 2", u"By the stairs"), 200);
  list.add(queue, samplePrinter("p-3", u"Library", u"Room 3.14"), 100);
  CredundancyDlg dialog(list, state.redundancyTexts, boxes, [](const std::vector<uint8_t>&) {}, queue, "job-1",
                        u"report.pdf");
  dialog.findChild<QTableWidget*>(QString::number(ids::kPrinterChoiceList))->selectRow(1);
  saved &= testsupport::saveWidgetPicture(dialog, folder, "printer_choice_dialog.png");
  saved &= saveBillingDialog(boxes, folder);
  saved &= savePinDialog(folder);

  // The tray icon's popup with every entry, as a signed-in user sees it.
  traytest::RecordingTrayHost host;
  std::atomic<bool> signedIn{true};
  CMyAppTrayIcon icon(host, {.trayIconMode = 1, .searchTool = true, .selfService = true, .clientBilling = true, .logout = true},
                      signedIn, {});
  icon.loadMenu(40, 40);
  if (QMenu* popup = icon.openPopup()) saved &= testsupport::saveWidgetPicture(*popup, folder, "tray_menu.png");
  return saved ? 0 : 1;
}
