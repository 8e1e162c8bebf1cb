// CInstallDialog: the small progress window of the search tool, a tool
// window with one centred text (control 1022). The queue requests animate
// it while the service works; the directory matching shows its steps in it.
#pragma once

#include <QLabel>
#include <QWidget>

#include <string>

namespace velmora::search {

class CInstallDialog : public QWidget {
 public:
  CInstallDialog();
  void setText(const std::u16string& text);
  QString text() const { return text_->text(); }

 private:
  QLabel* text_;
};

}  // namespace velmora::search
