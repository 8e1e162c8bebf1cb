// CAboutDlg ("About VelmoraSearch"): the product version of this computer's
// installation, from HKLM "SOFTWARE\Velmora" ProductVersion.
#pragma once

#include <QDialog>

#include <string>

namespace velmora::search {

// String 121 with the installed version (empty when none is recorded).
std::u16string aboutVersionText();

class CAboutDlg : public QDialog {
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace velmora::search
