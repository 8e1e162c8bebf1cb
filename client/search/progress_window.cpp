/*
 * Sets up a parentless tool window with one label and replaces the label's text on request;
 * closing the window deletes it, so whoever keeps a pointer needs a QPointer.
 */
#include "progress_window.h"

#include <QVBoxLayout>

#include "client/search/resource_ids.h"
#include "client/search/qt_text.h"

namespace velmora::search {

CInstallDialog::CInstallDialog() : QWidget(nullptr, Qt::Tool | Qt::WindowTitleHint), text_(new QLabel(this)) {
  setObjectName(QString::number(ids::kProgressWindow));
  setWindowTitle(resourceText(ids::kStringCaption));
  text_->setObjectName(QString::number(ids::kProgressText));
  text_->setTextFormat(Qt::PlainText);
  text_->setAlignment(Qt::AlignCenter);
  text_->setText(QStringLiteral("Installing printer - please wait..."));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  resize(260, 80);
  setAttribute(Qt::WA_DeleteOnClose);
}

void CInstallDialog::setText(const std::u16string& text) {
  text_->setText(toQString(text));
  // Paints at once, so that a visible window shows the text even if the caller is slow to return
  // to the event loop.
  text_->repaint();
}

}  // namespace velmora::search
