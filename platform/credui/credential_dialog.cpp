/*
 * Builds the application-modal window that asks for a user name and password, and converts between
 * UTF-16 strings and Qt strings at its edges. The constructor creates the controls first, because
 * the layout and the signal connections use the pointers stored then. The buttons end the dialog
 * through accept or reject, after which the caller reads the user name and takes the password.
 */
#include "credential_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace platform::credui {
namespace {

QString toQString(const std::u16string& text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

// The explicit size keeps embedded zero characters, and the result is a copy that does not depend
// on the QString's lifetime.
std::u16string fromQString(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

}  // namespace

CredentialDialog::CredentialDialog(const PromptFields& fields) {
  createControls(fields);
  createLayout();
  connectSignals();
}

void CredentialDialog::createControls(const PromptFields& fields) {
  setObjectName("CredentialDialog");
  // The target name serves as the title when no caption was given.
  setWindowTitle(toQString(fields.caption.empty() ? fields.target : fields.caption));
  setWindowModality(Qt::ApplicationModal);
  message_ = new QLabel(toQString(fields.message), this);
  message_->setObjectName("Message");
  message_->setWordWrap(true);
  userName_ = new QLineEdit(toQString(fields.userName), this);
  userName_->setObjectName("UserName");
  // Set after the initial text, so a prefilled name longer than the limit is cut to it.
  userName_->setMaxLength(fields.userNameLimit);
  password_ = new QLineEdit(toQString(fields.password), this);
  password_->setObjectName("Password");
  password_->setEchoMode(QLineEdit::Password);
  password_->setMaxLength(fields.passwordLimit);
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons_->setObjectName("Buttons");
}

void CredentialDialog::createLayout() {
  auto* form = new QFormLayout;
  form->addRow(tr("User name:"), userName_);
  form->addRow(tr("Password:"), password_);
  // Constructing the layout with the dialog as parent installs it; the form becomes its child when
  // added.
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(message_);
  layout->addLayout(form);
  layout->addWidget(buttons_);
}

void CredentialDialog::connectSignals() {
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

std::u16string CredentialDialog::userName() const { return fromQString(userName_->text()); }

std::u16string CredentialDialog::takePassword() {
  std::u16string password = fromQString(password_->text());
  password_->clear();
  return password;
}

}  // namespace platform::credui
