/*
 * Asks for a PIN twice and sends it from a worker, so that the window stays responsive meanwhile.
 * Each edit of either box runs onPinChanged, which filters the text, picks the message line and
 * decides whether OK is enabled. OK and Cancel meet in sendAndClose, where the boxes are emptied,
 * the PIN or an empty string is sent, and the dialog then closes. runPinDialog holds the shared
 * dialog lock around all of this, and sendPin does the talking to the server.
 */
#include "pin_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/account_helpers.h"
#include "common/config_store.h"
#include "common/string_helpers.h"
#include "common/trans/chux_comm_class.h"
#include "credential_prompt.h"
#include "gui_dispatcher.h"
#include "resource_ids.h"
#include "resource_strings.h"
#include "widget_texts.h"
#include "server_sessions.h"
#include "shared_state.h"

namespace velmora::client {
namespace {

// The rule's minimum, at least one character.
int effectiveMinimum(const PinRequest& request) { return request.minLength > 0 ? request.minLength : 1; }

QString minimumText(int minimum) {
  return resourceText(ids::kStringPinMinimum).replace("%1%", QString::number(minimum));
}

// The decimal digits 0 to 9 only, as the C library's wide digit class has
// them (QChar::isDigit would let the digits of other scripts through).
QString digitsOf(const QString& text) {
  QString digits;
  for (QChar c : text)
    if (c >= u'0' && c <= u'9') digits += c;
  return digits;
}

// Drops what is not a digit; true when the box lost characters. The cursor
// stays after the character typed last.
bool keepDigitsOnly(QLineEdit& box) {
  const QString text = box.text();
  const QString digits = digitsOf(text);
  if (digits == text) return false;
  // Counts the digits left of the cursor, because setText moves it to the end. With "12a3" and the
  // cursor after the "a", the text becomes "123" and the cursor goes to 2.
  const int cursor = static_cast<int>(digitsOf(text.left(box.cursorPosition())).size());
  box.setText(digits);
  box.deselect();
  box.setCursorPosition(cursor);
  return true;
}

QLineEdit* newPinBox(int id, QWidget* parent) {
  auto* box = new QLineEdit(parent);
  box->setObjectName(objectNameOf(id));
  box->setEchoMode(QLineEdit::Password);
  return box;
}

}  // namespace

// minimumText_ is built from minimum_, which works because the header declares minimum_ first. The
// controls must exist before createLayout and OnInitDialog use their pointers.
pincodeDlg::pincodeDlg(const PinRequest& request, PinSender send, QWidget* parent)
    : QDialog(parent),
      request_(request),
      minimum_(effectiveMinimum(request)),
      minimumText_(minimumText(minimum_)),
      send_(std::move(send)) {
  setObjectName(objectNameOf(ids::kPinDialog));
  createControls();
  createLayout();
  OnInitDialog();
}

void pincodeDlg::createControls() {
  first_ = newPinBox(ids::kPinFirst, this);
  second_ = newPinBox(ids::kPinSecond, this);
  messageLine_ = new QLabel(this);
  messageLine_->setObjectName(objectNameOf(ids::kPinMessageLine));
  explanation_ = new QLabel(this);
  explanation_->setObjectName(objectNameOf(ids::kPinExplanation));
  explanation_->setWordWrap(true);
  ok_ = new QPushButton(this);
  ok_->setObjectName(objectNameOf(ids::kPinOk));
  ok_->setDefault(true);
  cancel_ = new QPushButton(this);
  cancel_->setObjectName(objectNameOf(ids::kPinCancel));
}

void pincodeDlg::createLayout() {
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(explanation_);
  layout->addWidget(first_);
  layout->addWidget(second_);
  layout->addWidget(messageLine_);
  layout->addLayout(buttons);
  resize(360, 200);
}

void pincodeDlg::OnInitDialog() {
  setWindowTitle(toQString(request_.caption));
  explanation_->setText(toQString(request_.text));
  // At 0 the boxes keep QLineEdit's own limit; setMaxLength(0) would let nothing be typed.
  if (request_.maxLength != 0) {
    first_->setMaxLength(request_.maxLength);
    second_->setMaxLength(request_.maxLength);
  }
  messageLine_->setText(minimumText_);
  ok_->setText(resourceText(ids::kStringOk));
  cancel_->setText(resourceText(ids::kStringPinCancel));
  ok_->setEnabled(false);
  connect(first_, &QLineEdit::textChanged, this, &pincodeDlg::onPinChanged);
  connect(second_, &QLineEdit::textChanged, this, &pincodeDlg::onPinChanged);
  connect(ok_, &QPushButton::clicked, this, &pincodeDlg::onOk);
  connect(cancel_, &QPushButton::clicked, this, &pincodeDlg::onCancel);
  setSecondBoxEditable(false);
  raise();
  activateWindow();
}

void pincodeDlg::setSecondBoxEditable(bool editable) {
  QPalette colours = second_->palette();
  // Read-only alone would leave the box looking usable, so its background takes the dialog's
  // button colour while it is locked.
  colours.setColor(QPalette::Base, editable ? QColor(Qt::white) : palette().color(QPalette::Button));
  second_->setPalette(colours);
  second_->setReadOnly(!editable);
}

void pincodeDlg::onPinChanged() {
  if (correcting_) return;  // the digits put back below change the text again
  if (request_.digitsOnly) {
    correcting_ = true;
    keepDigitsOnly(*first_);
    keepDigitsOnly(*second_);
    correcting_ = false;
  }
  // Measured after the filter, so that dropped characters do not count towards the minimum.
  const qsizetype firstLength = first_->text().size();
  const qsizetype secondLength = second_->text().size();
  if (firstLength < minimum_) {
    messageLine_->setText(minimumText_);
    setSecondBoxEditable(false);
  } else if (secondLength != firstLength) {
    messageLine_->setText(resourceText(ids::kStringPinVerify));
    setSecondBoxEditable(true);
  }
  // OK starts disabled on each change and comes back only for two equal texts of sufficient
  // length. With a minimum of 4, "1234" and "12" keep the request to repeat the PIN, "1234" and
  // "1235" show the mismatch, and "1234" twice clears the line and enables OK.
  ok_->setEnabled(false);
  if (firstLength >= minimum_ && secondLength >= firstLength) {
    const bool match = first_->text() == second_->text();
    ok_->setEnabled(match);
    messageLine_->setText(match ? QString() : resourceText(ids::kStringPinMismatch));
  }
  // A full first box passes the focus on, but only while the second is empty, so that a later
  // correction of the first box does not lose the cursor.
  if (request_.maxLength != 0 && firstLength == request_.maxLength && secondLength == 0) second_->setFocus();
}

void pincodeDlg::onOk() { sendAndClose(first_->text().toStdU16String(), QDialog::Accepted); }

void pincodeDlg::onCancel() {
  // Escape and the close box arrive here too, through reject(). The dialog stays open until the
  // worker is finished, so without this test a cancel could follow a PIN that is already being
  // sent.
  if (worker_.busy()) return;  // the PIN is on its way
  sendAndClose(u"", QDialog::Rejected);
}

void pincodeDlg::sendAndClose(std::u16string pin, int result) {
  // What the boxes held goes now; the copy once it is sent.
  first_->clear();
  // Emptying the boxes also runs onPinChanged, which leaves OK disabled because the first box is
  // now below the minimum.
  second_->clear();
  worker_.run(
      [this, pin = std::move(pin)]() mutable {
        // The lambda is mutable so that wipeText can overwrite the copy it owns, after send_ has
        // returned.
        send_(pin);
        wipeText(pin);
      },
      [this, result] { done(result); });
}

void sendPin(const DialogServices& services, const PinRequest& request, const std::u16string& pin) {
  trans::CHUXCommClass server(wideToUtf8(getServerIp(services.defaultServer)),
                              static_cast<uint16_t>(getServerPort(services.defaultServer)));
  std::vector<uint8_t> key;
  if (server.getEncryptionKey(key) != trans::kDone) return;  // the server keeps waiting of its own accord
  std::u16string user, domain;
  getLoggedOnUserAndDomain(user, domain);
  uint8_t answer = 0;
  std::u16string text;
  // Only the low byte of the style travels: 0x0102 would go as 0x02.
  server.sendPinCode(services.sessions.clientSessionToken(), request.reference, user, domain, pin, key,
                     static_cast<uint8_t>(request.style & 0xff), answer, text);
}

void runPinDialog(const DialogServices& services, const PinRequest& request) {
  // Held until the function returns, so another dialog that takes the same lock waits for this
  // one.
  DialogLockHolder oneAtATime(services.state.dialogLock);
  runDialog(services.dispatcher, [services, request] {
    return new pincodeDlg(request, [services, request](const std::u16string& pin) { sendPin(services, request, pin); });
  });
}

}  // namespace velmora::client
