/*
 * Start-up first decides whether this process may go on at all: one mutex name serves both the
 * test for another instance and the answerer that later starts reach. After that the registry is
 * checked and the language loaded, which comes before the error boxes and the dialog because both
 * take their texts from the resources. The dialog runs modally, so initInstance returns when its
 * event loop ends.
 */
#include "search_app.h"

#include <QMetaObject>
#include <QPointer>

#include <winuser.h>

#include "client/search/message_box.h"
#include "client/search/resource_ids.h"
#include "client/search/search_dialog.h"
#include "client/search/search_texts.h"
#include "client/search/single_instance.h"
#include "client/velmoraclient/resource_strings.h"
#include "common/config_store.h"
#include "common/registry_helpers.h"

namespace velmora::search {
namespace {

using client::loadResourceString;

constexpr UINT kTestModeMessages[] = {ids::kStringNoConnection,        ids::kStringNoProperties,
                                      ids::kStringPipeError,           ids::kStringInstallationFailed,
                                      ids::kStringConfigNotSet,        ids::kStringNoSuchQueue,
                                      ids::kStringServerUnreachable,   ids::kStringAlreadyInstalled,
                                      ids::kStringNameExists,          ids::kStringNoDriver,
                                      ids::kStringUnknownReply};

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// What follows the program's name (quoted or up to the first blank) and the
// blanks after it.
std::u16string argumentsOf(const std::u16string& commandLine) {
  size_t at = 0;
  if (!commandLine.empty() && commandLine.front() == u'"') {
    const size_t close = commandLine.find(u'"', 1);
    // Without a closing quote the whole line counts as the name and the result is empty. For "a
    // b.exe" -showerrors, with the name quoted, the quote closes at 8, the blank at 9 is skipped
    // and the arguments start at 10.
    at = close == std::u16string::npos ? commandLine.size() : close + 1;
  } else {
    while (at < commandLine.size() && !isBlank(commandLine[at])) ++at;
  }
  while (at < commandLine.size() && isBlank(commandLine[at])) ++at;
  return commandLine.substr(at);
}

}  // namespace

// The comparison is exact: other letter case, a trailing blank or a second argument gives false.
bool asksForErrorMessages(const std::u16string& commandLine) { return argumentsOf(commandLine) == u"-showerrors"; }

void showErrorWithCode(UINT messageId) {
  showMessageBox(nullptr, textWithErrorCode(loadResourceString(messageId), messageId),
                 loadResourceString(ids::kStringCaption), MB_ICONERROR);
}

void showAllErrorMessages() {
  for (UINT id : kTestModeMessages) showErrorWithCode(id);
}

bool checkUserRegistryWritable() {
  HKEY key = nullptr;
  if (regCreateKey(HKEY_CURRENT_USER, u"SOFTWARE\\Velmora", KEY_WRITE, &key) == ERROR_SUCCESS) {
    RegCloseKey(key);
    return true;
  }
  // The text is a literal because initInstance calls this before it loads the language.
  showMessageBox(nullptr, u"VelmoraSearch unable to write to HKCU registry", u"VelmoraSearch", MB_OK);
  return false;
}

void CHUXSearchToolApp::initInstance(const std::u16string& commandLine) {
  flagMultipleServers();
  const std::u16string mutexName = singleInstanceMutexName();
  if (anotherInstanceRuns(mutexName)) {
    // The running instance raises itself when it answers; this one ends
    // either way, without a window.
    askRunningInstance(mutexName);
    return;
  }
  checkUserRegistryWritable();
  language_.loadBestLanguage();
  if (asksForErrorMessages(commandLine)) showAllErrorMessages();
  CHUXSearchToolDlg dialog;
  QPointer<CHUXSearchToolDlg> shown(&dialog);
  // Declared after the dialog, the answerer is destroyed before it. The queued call makes
  // bringToFront run from the dialog's own event loop instead of inside the callback.
  const InstanceAnswerer answerer(mutexName, [shown] {
    if (CHUXSearchToolDlg* window = shown.data())
      QMetaObject::invokeMethod(window, [window] { window->bringToFront(); }, Qt::QueuedConnection);
  });
  dialog.exec();
}

}  // namespace velmora::search
