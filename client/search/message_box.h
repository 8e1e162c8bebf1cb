// Every message box of the search tool goes through here: a real
// QMessageBox whose text is plain text (printer names and configured texts
// come from outside and are never read as markup), with the icon and
// buttons of the Windows style it is given (MB_ICONERROR, MB_OK). Tests set
// a recorder, which sees each box and answers it at once instead.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <string>

namespace velmora::search {

struct MessageBoxRecord {
  QString text;
  QString caption;
  unsigned style = 0;
  bool owned = false;  // shown over a window of the tool
};
using MessageBoxRecorder = std::function<int(const MessageBoxRecord&)>;

// Null ends the recording.
void setMessageBoxRecorder(MessageBoxRecorder recorder);

// Shows the box and waits for the user's answer (IDOK 1).
int showMessageBox(QWidget* owner, const std::u16string& text, const std::u16string& caption, unsigned style);
// Shows the box and returns at once; done gets the answer when it closes, so
// that several boxes can be open together.
void openMessageBox(QWidget* owner, const std::u16string& text, const std::u16string& caption, unsigned style,
                    std::function<void(int)> done);

}  // namespace velmora::search
