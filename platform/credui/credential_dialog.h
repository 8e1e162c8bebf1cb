// The credential dialog of the stand-in: a user name, a masked password,
// OK and Cancel.
#pragma once

#include <QDialog>
#include <string>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace platform::credui {

struct PromptFields {
  std::u16string target;
  std::u16string caption;
  std::u16string message;
  std::u16string userName;
  std::u16string password;
  int userNameLimit = 0;  // characters
  int passwordLimit = 0;
};

class CredentialDialog : public QDialog {
 public:
  explicit CredentialDialog(const PromptFields& fields);

  std::u16string userName() const;
  // The password typed; the field is emptied.
  std::u16string takePassword();

 private:
  void createControls(const PromptFields& fields);
  void createLayout();
  void connectSignals();

  QLabel* message_ = nullptr;
  QLineEdit* userName_ = nullptr;
  QLineEdit* password_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
};

}  // namespace platform::credui
