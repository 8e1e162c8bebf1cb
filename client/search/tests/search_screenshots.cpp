// Pictures of the search dialog with results and of the region dialog, for
// a person to look at: scripts/screenshots runs this under Xvfb on a machine
// root of its own, with the test server answering the searches, and leaves
// the PNG files in the build folder. Never compared by a test.
#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>

#include "client/search/resource_ids.h"
#include "client/search/search_dialog.h"
#include "tests/support/widget_picture.h"
#include "common/registry_helpers.h"
#include "test_server/search_side.h"

namespace {

using namespace velmora::search;

void configure(uint16_t port) {
  const std::u16string root = u"SOFTWARE\\Velmora", server = root + u"\\Servers\\DefaultServer";
  for (const auto& path : {root, server}) {
    HKEY key = nullptr;
    if (regCreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) RegCloseKey(key);
  }
  regSetString(HKEY_LOCAL_MACHINE, root, u"DefaultServer", u"DefaultServer");
  regSetString(HKEY_LOCAL_MACHINE, server, u"ip", u"127.0.0.1");
  regSetDword(HKEY_LOCAL_MACHINE, server, u"port", port);
  regSetString(HKEY_LOCAL_MACHINE, server, u"name", u"Print server");
}

peer::SearchRecordFields printer(const std::string& uuid, const std::u16string& name, const std::u16string& where,
                                 const std::u16string& model) {
  return {.printerId = 1, .queueUuid = uuid, .name = name, .location = where, .comment = u"duplex, A3",
          .model = model};
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString(".");
  peer::TestServer server;
  configure(server.port());
  server.on(17, peer::answerPrinterSearch({printer("q-1", u"Reception", u"Ground floor", u"Office Laser 4200"),
                                           printer("q-2", u"Floor 2 Colour", u"By the stairs", u"Colour MFP 5500"),
                                           printer("q-3", u"Library", u"Room 3.14", u"Office Laser 4200")}));
  server.on(62, peer::answerLocations({.entries = {{.id = 1, .name = u"Headquarters", .hasChildren = 1},
                                                   {.id = 2, .name = u"Branch North", .hasChildren = 1},
                                                   {.id = 3, .name = u"Warehouse", .hasChildren = 0}}}));
  bool saved = true;
  CHUXSearchToolDlg dialog;
  dialog.show();
  while (!dialog.initialised()) QTest::qWait(10);
  dialog.search();
  saved &= testsupport::saveWidgetPicture(dialog, folder, "search_dialog.png");

  QTimer::singleShot(300, [&] {
    if (QWidget* region = QApplication::activeModalWidget()) {
      saved &= testsupport::saveWidgetPicture(*region, folder, "region_dialog.png");
      static_cast<QDialog*>(region)->reject();
    }
  });
  dialog.chooseRegion();
  return saved ? 0 : 1;
}
