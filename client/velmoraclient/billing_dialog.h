// The billing code dialog (ClientBillingManualDlg, dialog 175): the user
// types or picks a code and, without a job, the time span it is valid for.
// OK validates the code with the server and, when it is valid, commits it
// and remembers it among the recent codes; Cancel tells the server that no
// code is chosen; Help asks the server for help; "..." opens the code
// picker. Each request runs off the GUI thread while the dialog waits.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "billing_conversation.h"
#include "dialog_worker.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace velmora::client {

class MessageBoxes;

// Where a new conversation for a page of the dialog goes.
struct BillingConnection {
  std::string address;
  uint16_t port = 0;
  std::string token;
  std::unique_ptr<ClientBilling> open() const { return std::make_unique<ClientBilling>(address, port, token); }
};

// What command 50 offered.
struct BillingOffer {
  std::u16string suggestedCode;
  bool preselect = false;
};

class ClientBillingManualDlg : public QDialog {
 public:
  struct Setup {
    bool fromUser = false;
    std::u16string caption, body;  // the message's, or the server's when from the user
    std::string reference;         // the job; empty from the user
    BillingOffer offer;
    std::vector<std::u16string> recentCodes;
    bool textsFetched = false;  // command 46 answered
    std::u16string serverCode;  // the code command 46 offered
    BillingConnection connection;
  };

  ClientBillingManualDlg(Setup setup, std::shared_ptr<ClientBilling> billing, MessageBoxes& boxes,
                         QWidget* parent = nullptr);

  // Escape and the close box end the dialog without a request.
  void reject() override;

 private:
  void createControls();
  void createLayout();
  void connectSignals();
  void OnInitDialog();
  void fillCodes();
  void setValidForTimeSpan(bool timeSpan);
  void onOk();
  void onValidated(bool requestDone);
  void onCommitted(bool requestDone);
  void onCancel();
  void onHelp();
  void onPicker();
  void warn(unsigned stringId, unsigned type);

  const Setup setup_;
  const std::shared_ptr<ClientBilling> billing_;
  MessageBoxes& boxes_;
  std::u16string lastValidatedCode_;
  QComboBox* code_ = nullptr;
  QPushButton* picker_ = nullptr;
  QRadioButton* thisJobOnly_ = nullptr;
  QRadioButton* validFor_ = nullptr;
  QLineEdit* number_ = nullptr;
  QComboBox* unit_ = nullptr;
  QLabel* messageLine_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* help_ = nullptr;
  DialogWorker worker_{this};
};

}  // namespace velmora::client
