/*
 * Builds the surroundings in which the search dialog is tested and gives the tests their means of
 * driving it. The SearchToolTest constructor shortens the global timings and writes registry
 * settings that point the default server at the test server; the destructor puts the timings back.
 * Tests add queues and settings through the free functions, then call open(), since the dialog
 * should find them when it starts. Boxes go to a recorder, and modal dialogs are handled from a
 * timer while the test's own call is blocked.
 */
#include "search_tool_fixture.h"

#include <QApplication>
#include <QTimer>

#include <winspool.h>

#include "common/config_keys.h"
#include "qt_test_support.h"
#include "common/queue_records.h"
#include "common/registry_helpers.h"

namespace searchtest {

using namespace velmora::search;

BoxRecorder::BoxRecorder() {
  setMessageBoxRecorder([this](const MessageBoxRecord& box) {
    std::lock_guard lock(mutex_);
    boxes_.push_back(box);
    return 1;
  });
}

// The installed handler holds a pointer to this object, so it has to be removed before the members
// go.
BoxRecorder::~BoxRecorder() { setMessageBoxRecorder(nullptr); }

// Returns a copy made under the lock, so the caller can read it while further boxes are being
// recorded.
std::vector<MessageBoxRecord> BoxRecorder::boxes() const {
  std::lock_guard lock(mutex_);
  return boxes_;
}

// An ASSERT leaves only this function: a failure is recorded, but the caller goes on.
void createKey(HKEY hive, const std::u16string& path) {
  HKEY key = nullptr;
  ASSERT_EQ(regCreateKey(hive, path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

void setMachineNumber(const char16_t* name, DWORD value) {
  createKey(HKEY_LOCAL_MACHINE, config_keys::kRoot);
  ASSERT_TRUE(regSetDword(HKEY_LOCAL_MACHINE, config_keys::kRoot, name, value));
}

void configureServer(const std::u16string& key, uint16_t port, const std::u16string& name) {
  const std::u16string path = std::u16string(config_keys::kServers) + u"\\" + key;
  createKey(HKEY_LOCAL_MACHINE, path);
  ASSERT_TRUE(regSetString(HKEY_LOCAL_MACHINE, path, u"ip", u"127.0.0.1"));
  ASSERT_TRUE(regSetDword(HKEY_LOCAL_MACHINE, path, u"port", port));
  ASSERT_TRUE(regSetString(HKEY_LOCAL_MACHINE, path, u"name", name));
}

void addInstalledQueue(const std::u16string& uuid, const std::u16string& printer, const std::u16string& model) {
  // The structure takes pointers to writable text, hence the local copies, which must live until
  // AddPrinterW returns.
  std::u16string name = printer, port = u"FILE:", driver = model, processor = u"WinPrint", type = u"RAW";
  PRINTER_INFO_2W info = {};
  info.pPrinterName = name.data();
  info.pPortName = port.data();
  info.pDriverName = driver.data();
  info.pPrintProcessor = processor.data();
  info.pDatatype = type.data();
  HANDLE handle = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  ASSERT_NE(handle, nullptr) << GetLastError();
  ClosePrinter(handle);
  createKey(HKEY_LOCAL_MACHINE, config_keys::kQueues);
  ASSERT_TRUE(writeQueue(uuid, printer, u"10.0.0.1", 9100, u"", u"", 0, u"", u"", model, false, 0));
}

void removeInstalledQueue(const std::u16string& uuid, const std::u16string& printer) {
  HANDLE handle = nullptr;
  PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
  std::u16string name = printer;
  // A printer that cannot be opened is passed over, and the queue's record is deleted all the
  // same.
  if (OpenPrinterW(name.data(), &handle, &access)) {
    DeletePrinter(handle);
    ClosePrinter(handle);
  }
  deleteQueue(uuid);
}

// The timings are global, so they are saved here before the body changes them. The new transport
// limits start from the saved ones, which leaves the other fields as they were.
SearchToolTest::SearchToolTest() : savedTimings_(requestTimings()), savedTransport_(trans::defaultTimeouts()) {
  using std::chrono::milliseconds;
  // A server that fails a request is known at once, not after the
  // protocol's long waits.
  trans::Timeouts transport = savedTransport_;
  transport.batchField = milliseconds(500);
  transport.receive = milliseconds(5000);
  trans::setDefaultTimeouts(transport);
  requestTimings() = {.stagger = milliseconds(30), .dotStep = milliseconds(10), .successShown = milliseconds(30)};
  createKey(HKEY_CURRENT_USER, config_keys::kRoot);
  createKey(HKEY_LOCAL_MACHINE, config_keys::kRoot);
  regSetString(HKEY_LOCAL_MACHINE, config_keys::kRoot, u"DefaultServer", u"DefaultServer");
  configureServer(u"DefaultServer", server_.port(), u"Main");
}

SearchToolTest::~SearchToolTest() {
  requestTimings() = savedTimings_;
  trans::setDefaultTimeouts(savedTransport_);
}

void actOnModalDialog(const QString& objectName, std::function<void(QDialog&)> act) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, timer, [timer, objectName, act] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog || dialog->objectName() != objectName || !dialog->isVisible()) return;
    // Stopped before the action runs, so that events handled inside it cannot start it again. The
    // timer is still emitting its signal here, so it is deleted later and not at once.
    timer->stop();
    timer->deleteLater();
    act(*dialog);
  });
  timer->start(10);
}

void SearchDialogTest::open() {
  dialog_ = std::make_unique<velmora::search::CHUXSearchToolDlg>();
  dialog_->show();
  // The dialog finishes starting only after show(), so events have to run until it reports that it
  // is ready.
  ASSERT_TRUE(qttest::waitUntil([&] { return dialog_->initialised(); }));
}

void SearchDialogTest::selectRows(std::initializer_list<int> indexes) {
  auto& list = dialog_->resultList();
  list.setFocus();
  list.clearSelection();
  for (int r : indexes)
    list.selectionModel()->select(rows().index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // Moves the current row without touching the selection just made. The list of indexes must not
  // be empty, as its first element is read here.
  list.selectionModel()->setCurrentIndex(rows().index(*indexes.begin(), 0), QItemSelectionModel::NoUpdate);
}

}  // namespace searchtest
