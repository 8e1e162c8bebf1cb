// The PIN dialog (dialog 178): the user types the PIN the server asked for
// twice, within the rule's length and, when the rule says so, digits only.
// OK sends it to the server encrypted (commands 58 and 61); Cancel, Escape
// and the close box send the empty PIN. Nothing of the outcome is shown.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

#include "dialog_services.h"
#include "dialog_worker.h"
#include "pin_request.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace velmora::client {

// Sends one PIN (empty: cancelled) for the request's job; run off the GUI
// thread.
using PinSender = std::function<void(const std::u16string& pin)>;

class pincodeDlg : public QDialog {
 public:
  pincodeDlg(const PinRequest& request, PinSender send, QWidget* parent = nullptr);

  void reject() override { onCancel(); }

 private:
  void OnInitDialog();
  void createControls();
  void createLayout();
  void onPinChanged();
  void onOk();
  void onCancel();
  void sendAndClose(std::u16string pin, int result);
  void setSecondBoxEditable(bool editable);

  const PinRequest request_;
  const int minimum_;
  const QString minimumText_;
  PinSender send_;
  QLineEdit* first_ = nullptr;
  QLineEdit* second_ = nullptr;
  QLabel* messageLine_ = nullptr;
  QLabel* explanation_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  bool correcting_ = false;
  DialogWorker worker_{this};
};

// The PIN to the server: its key (command 58) and, when it came, the PIN
// with the user's name and domain (command 61), to the default server.
void sendPin(const DialogServices& services, const PinRequest& request, const std::u16string& pin);

// On a thread of its own: waits for the dialog lock it shares with the
// follow-print choice, then shows the dialog until it closes.
void runPinDialog(const DialogServices& services, const PinRequest& request);

}  // namespace velmora::client
