// Drives the stand-in's credential dialog in tests that run Qt offscreen:
// finds it among the top-level windows and answers it as a person would.
// Header only: the tests that include it link Qt Widgets themselves.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>

namespace testsupport {

// The credential dialog on screen, or null.
inline QDialog* visibleCredentialDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == "CredentialDialog" && widget->isVisible()) return qobject_cast<QDialog*>(widget);
  return nullptr;
}

inline QString credentialDialogUserName(QDialog* dialog) { return dialog->findChild<QLineEdit*>("UserName")->text(); }

// Types both fields and presses OK.
inline void answerCredentialDialog(QDialog* dialog, const QString& userName, const QString& password) {
  dialog->findChild<QLineEdit*>("UserName")->setText(userName);
  dialog->findChild<QLineEdit*>("Password")->setText(password);
  dialog->findChild<QDialogButtonBox*>("Buttons")->button(QDialogButtonBox::Ok)->click();
}

}  // namespace testsupport
