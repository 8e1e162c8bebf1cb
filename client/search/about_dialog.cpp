/*
 * Shows the installed product version in a small dialog with an OK button. The constructor reads
 * the version from the registry once, so an open dialog keeps the text it was built with.
 */
#include "about_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#include "client/search/qt_text.h"
#include "client/search/resource_ids.h"
#include "client/search/search_texts.h"
#include "common/registry_helpers.h"

namespace velmora::search {

std::u16string aboutVersionText() {
  return stringWithName(ids::kStringClientVersion,
                        regGetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velmora", u"ProductVersion"));
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QString::number(ids::kAboutDialog));
  setWindowTitle(QStringLiteral("About VelmoraSearch"));
  auto* version = new QLabel(this);
  version->setObjectName(QString::number(ids::kAboutVersion));
  // Plain text keeps a registry value that looks like markup from being rendered as rich text.
  version->setTextFormat(Qt::PlainText);
  version->setText(toQString(aboutVersionText()));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(version);
  layout->addWidget(buttons);
}

}  // namespace velmora::search
