// The follow-print printer choice (CredundancyDlg): while a held job's
// server cannot be reached, the user may print it directly on a printer used
// before for the same queue. Print (or a double-click) sends the service the
// choice (service pipe message 19), Cancel or the close button the refusal
// (message 20); the messages go on a worker of the dialog while it is
// disabled, and the dialog then closes as OK or Cancel.
#pragma once

#include <QDialog>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "follow_print_list.h"
#include "shared_state.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace velmora::client {

class MessageBoxes;
class GuiDispatcher;

// Sends one request on the service pipe; no reply is read.
using ServicePipeSender = std::function<void(const std::vector<uint8_t>& request)>;
// The service pipe itself.
void sendToServicePipe(const std::vector<uint8_t>& request);

class CredundancyDlg : public QDialog {
 public:
  CredundancyDlg(ClientRedundancyList& list, const RedundancyTexts& texts, MessageBoxes& messages,
                 ServicePipeSender send, std::u16string queueUuid, std::string jobUuid,
                 std::u16string documentName, QWidget* parent = nullptr);
  ~CredundancyDlg() override;

  void reject() override { onCancel(); }

 private:
  void createControls(const RedundancyTexts& texts);
  void createLayout();
  void connectSignals();
  void fillRows();
  void onPrint();
  void onCancel();
  // Sends on the worker, then closes with `result` on the GUI thread.
  void sendAndClose(std::vector<uint8_t> request, int result);

  ClientRedundancyList& list_;
  MessageBoxes& messages_;
  ServicePipeSender send_;
  const std::u16string queueUuid_;
  const std::string jobUuid_;
  const std::u16string documentName_;
  QLabel* label_ = nullptr;
  QTableWidget* printers_ = nullptr;
  QPushButton* print_ = nullptr;
  QPushButton* cancel_ = nullptr;
  std::thread sender_;
};

// Shows the choice for a held job from the tray pipe's thread and waits
// until it is made: one such dialog (or PIN dialog) at a time.
void runRedundancyDialog(GuiDispatcher& dispatcher, TrayClientState& state, ClientRedundancyList& list,
                         MessageBoxes& messages, const ServicePipeSender& send, const std::u16string& queueUuid,
                         const std::string& jobUuid, const std::u16string& documentName);

}  // namespace velmora::client
