// The box in which the tray client tells the user everything: a small dialog
// whose body is an HTML page, so that server texts may carry markup and
// links. The type has the Windows message-box form: the buttons in bits 0-3
// (0 OK; 1 OK and Cancel; 2 and 5 Retry and Cancel; 3 and 4 Yes and No),
// the icon in bits 4-7 (0x10 error, 0x20 question, 0x30 warning, anything
// else information). The result is the button's answer (OK 1, Cancel 2,
// Retry 4, Yes 6, No 7); closing the window answers Cancel.
//
// Server HTML is shown without scripts and without loading anything, remote
// or local; a clicked link goes to the URL handler only when it is an
// absolute http or https address. The page offers neither keyboard
// navigation nor a context menu.
#pragma once

#include <QDialog>

#include <string>

#include "url_opener.h"

class QLabel;
class QPushButton;
class QTextBrowser;

namespace velmora::client {

// What the box's body holds: plain text with line feeds becomes lines,
// anything else is set as HTML with links kept in the box's own window.
QString messageBodyHtml(const QString& text);

class CHtmlMsgBox : public QDialog {
 public:
  enum Icon { kInformation, kError, kQuestion, kWarning };

  CHtmlMsgBox(const std::u16string& text, const std::u16string& caption, unsigned type, IUrlOpener& urlOpener,
              QWidget* parent = nullptr);

  Icon icon() const { return icon_; }
  // The answer of the button pressed; Cancel until one is.
  int answer() const { return answer_; }
  // The window's close button, or a cancellation: Cancel.
  void reject() override { onButton(2); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void createControls();
  void createLayout();
  void connectSignals();
  QPushButton* newButton(int id, unsigned captionString);
  void fillPage();
  void onButton(int id);

  const QString text_;
  const unsigned type_;
  IUrlOpener& urlOpener_;
  Icon icon_ = kInformation;
  int answer_ = 2;
  QLabel* iconLabel_ = nullptr;
  QTextBrowser* page_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* yes_ = nullptr;
  QPushButton* no_ = nullptr;
  QPushButton* retry_ = nullptr;
};

}  // namespace velmora::client
