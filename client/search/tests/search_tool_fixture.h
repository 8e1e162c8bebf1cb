// The set-up of the search tool's widget tests: the stand-in machine with
// its spooler, one configured server (the test server), queues installed
// here, short request timings, and every message box recorded.
#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QString>

#include <functional>
#include <initializer_list>
#include <memory>

#include <mutex>
#include <string>
#include <vector>

#include "client/search/message_box.h"
#include "client/search/queue_requests.h"
#include "client/search/search_dialog.h"
#include "common/trans/trans_log.h"
#include "support/platform_process.h"
#include "test_server/test_server.h"

namespace searchtest {

// The boxes shown so far, in order.
class BoxRecorder {
 public:
  BoxRecorder();
  ~BoxRecorder();
  std::vector<velmora::search::MessageBoxRecord> boxes() const;
  size_t count() const { return boxes().size(); }

 private:
  mutable std::mutex mutex_;
  std::vector<velmora::search::MessageBoxRecord> boxes_;
};

void createKey(HKEY hive, const std::u16string& path);
void setMachineNumber(const char16_t* name, DWORD value);
// The server key with its address, port and display name.
void configureServer(const std::u16string& key, uint16_t port, const std::u16string& name);
// A queue as the service leaves it: its spooler printer and its record.
void addInstalledQueue(const std::u16string& uuid, const std::u16string& printer, const std::u16string& model);
void removeInstalledQueue(const std::u16string& uuid, const std::u16string& printer);

class SearchToolTest : public ::testing::Test {
 protected:
  SearchToolTest();
  ~SearchToolTest() override;

  testsupport::SpoolerProcess spooler_;
  peer::TestServer server_;
  BoxRecorder boxes_;
  velmora::search::RequestTimings savedTimings_;
  trans::Timeouts savedTransport_;
};

// The search dialog, shown by `open()`, and its result rows.
class SearchDialogTest : public SearchToolTest {
 protected:
  void open();
  velmora::search::ResultListModel& rows() { return dialog_->resultList().results(); }
  // Selects the rows with the list focused, the first of them current.
  void selectRows(std::initializer_list<int> indexes);

  std::unique_ptr<velmora::search::CHUXSearchToolDlg> dialog_;
};

// Once the modal dialog of that name shows, `act` runs on it (and must end
// it); a timer looks for it, so that nothing here waits inside the dialog's
// own start.
void actOnModalDialog(const QString& objectName, std::function<void(QDialog&)> act);

}  // namespace searchtest
