// credui.dll: CredUIPromptForCredentialsW over a Qt dialog in the
// program's window session, or over the answers a test queued.
#include <errhandlingapi.h>
#include <memoryapi.h>
#include <platform/credential_prompts.h>
#include <platform/module_exports.h>
#include <platform/text.h>
#include <wincred.h>
#include <winerror.h>

#include <QApplication>
#include <QThread>

#include <algorithm>
#include <future>
#include <new>
#include <sstream>

#include "credential_dialog.h"

namespace {

using platform::credui::CredentialDialog;
using platform::credui::PromptFields;

// A flag outside this mask is refused. Of those accepted, only the save check box flag adds a
// further check; all are written to the journal.
constexpr DWORD kKnownFlags =
    CREDUI_FLAGS_INCORRECT_PASSWORD | CREDUI_FLAGS_DO_NOT_PERSIST | CREDUI_FLAGS_REQUEST_ADMINISTRATOR |
    CREDUI_FLAGS_EXCLUDE_CERTIFICATES | CREDUI_FLAGS_REQUIRE_CERTIFICATE | CREDUI_FLAGS_SHOW_SAVE_CHECK_BOX |
    CREDUI_FLAGS_ALWAYS_SHOW_UI | CREDUI_FLAGS_REQUIRE_SMARTCARD | CREDUI_FLAGS_PASSWORD_ONLY_OK |
    CREDUI_FLAGS_VALIDATE_USERNAME | CREDUI_FLAGS_COMPLETE_USERNAME | CREDUI_FLAGS_PERSIST |
    CREDUI_FLAGS_SERVER_CREDENTIAL | CREDUI_FLAGS_EXPECT_CONFIRMATION | CREDUI_FLAGS_GENERIC_CREDENTIALS |
    CREDUI_FLAGS_USERNAME_TARGET_CREDENTIALS | CREDUI_FLAGS_KEEP_USERNAME;

// The text of a zero-terminated buffer of `size` characters.
std::u16string bufferText(PCWSTR buffer, ULONG size) {
  // The search stops at `size`, so a buffer without a terminator yields all its characters and
  // nothing beyond it is read.
  const PCWSTR end = std::find(buffer, buffer + size, u'\0');
  return std::u16string(buffer, end);
}

// The answer of the dialog: a result and, for NO_ERROR, the two fields.
struct Answer {
  // Cancelled is the starting value, so a rejected dialog or an unknown scripted verb needs no
  // code of its own.
  DWORD result = ERROR_CANCELLED;
  std::u16string userName;
  std::u16string password;

  // Wipes the password before its memory is released. Declaring a destructor also removes the
  // implicit move, so an Answer not built in place is copied, and each copy wipes its own text.
  ~Answer() { SecureZeroMemory(password.data(), password.size() * sizeof(char16_t)); }
};

// Reads lines such as "ok alice s3cret", "error 87" or "cancel". Words are split at white space,
// so neither field can contain a space, and a missing word is empty.
Answer scriptedAnswer(const std::string& line, const PromptFields& fields) {
  std::istringstream words(line);
  std::string verb, first, second;
  words >> verb >> first >> second;
  Answer answer;
  if (verb == "ok") {
    answer.result = NO_ERROR;
    // Scripted text is cut to the same limits as typed text: with a limit of 5, "abcdefghij"
    // becomes "abcde".
    answer.userName = platform::toUtf16(first).substr(0, static_cast<size_t>(fields.userNameLimit));
    answer.password = platform::toUtf16(second).substr(0, static_cast<size_t>(fields.passwordLimit));
  } else if (verb == "error") {
    // A word that is not a number makes stoul throw. The exported function turns that into an
    // error code; by then the answer has left the queue, and no journal record is written.
    answer.result = first.empty() ? ERROR_NO_SUCH_LOGON_SESSION : static_cast<DWORD>(std::stoul(first));
  }
  return answer;
}

void takeDialogAnswer(CredentialDialog& dialog, int code, Answer* answer) {
  if (code != QDialog::Accepted) return;
  answer->result = NO_ERROR;
  answer->userName = dialog.userName();
  answer->password = dialog.takePassword();
}

// Shown on the thread of the application's windows: modal there, and from
// any other thread posted to it while the caller waits for the answer.
Answer dialogAnswer(const PromptFields& fields) {
  auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
  Answer answer;
  // The cast also gives null for a plain QCoreApplication, which has no windows to show a dialog
  // in.
  if (!application) {
    answer.result = ERROR_NO_SUCH_LOGON_SESSION;
    return answer;
  }
  if (QThread::currentThread() == application->thread()) {
    CredentialDialog dialog(fields);
    // Runs a nested event loop, so the window thread keeps handling events while this call waits.
    const int code = dialog.exec();
    takeDialogAnswer(dialog, code, &answer);
    return answer;
  }
  // The posted code refers to `fields`, `answer` and `done` on this stack, which is valid because
  // this function waits until the dialog has finished.
  std::promise<void> done;
  QMetaObject::invokeMethod(
      application,
      [&] {
        auto* dialog = new CredentialDialog(fields);
        // open() returns at once, so the dialog must outlive the posted function; it is on the
        // heap and deletes itself when closed.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // The answer is filled in before the promise is set, since setting it lets the caller
        // return and its locals disappear. The dialog pointer is captured by value because the
        // variable is gone by the time this runs.
        QObject::connect(dialog, &QDialog::finished, dialog, [&, dialog](int code) {
          takeDialogAnswer(*dialog, code, &answer);
          done.set_value();
        });
        // If the application quits while the dialog is open, rejecting it emits `finished` and
        // releases the waiting thread with a cancelled answer.
        QObject::connect(application, &QCoreApplication::aboutToQuit, dialog, &QDialog::reject);
        dialog->open();
      },
      Qt::QueuedConnection);
  done.get_future().wait();
  return answer;
}

// The order decides which error wins: an unknown flag together with a null target gives
// ERROR_INVALID_FLAGS.
DWORD validate(PCREDUI_INFOW info, PCWSTR target, PWSTR userName, ULONG userNameSize, PWSTR password,
               ULONG passwordSize, BOOL* save, DWORD flags) {
  if (flags & ~kKnownFlags) return ERROR_INVALID_FLAGS;
  // Refusing sizes of 0 also protects the limits computed in prompt, where `size - 1` would wrap
  // around.
  if (!target || !userName || !password || userNameSize == 0 || passwordSize == 0) return ERROR_INVALID_PARAMETER;
  if ((flags & CREDUI_FLAGS_SHOW_SAVE_CHECK_BOX) && !save) return ERROR_INVALID_PARAMETER;
  if (!info) return NO_ERROR;
  if (info->cbSize != sizeof(CREDUI_INFOW)) return ERROR_INVALID_PARAMETER;
  if (info->pszCaptionText && platform::wideLength(info->pszCaptionText) > CREDUI_MAX_CAPTION_LENGTH)
    return ERROR_INVALID_PARAMETER;
  if (info->pszMessageText && platform::wideLength(info->pszMessageText) > CREDUI_MAX_MESSAGE_LENGTH)
    return ERROR_INVALID_PARAMETER;
  return NO_ERROR;
}

// Writes one character more than the text has, so the text must already be cut to at most the
// buffer size minus 1.
void copyOut(const std::u16string& text, PWSTR buffer) {
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = u'\0';
}

}  // namespace

namespace {

DWORD prompt(PCREDUI_INFOW info, PCWSTR target, PWSTR userName, ULONG userNameSize, PWSTR password,
             ULONG passwordSize, BOOL* save, DWORD flags) {
  if (const DWORD invalid = validate(info, target, userName, userNameSize, password, passwordSize, save, flags)) {
    return invalid;
  }
  PromptFields fields;
  fields.target = target;
  if (info && info->pszCaptionText) fields.caption = info->pszCaptionText;
  if (info && info->pszMessageText) fields.message = info->pszMessageText;
  fields.userName = bufferText(userName, userNameSize);
  fields.password = bufferText(password, passwordSize);
  // Keeps one place for the terminator: a buffer of 6 characters gives a limit of 5. The upper
  // bound also keeps the conversion to int in range.
  fields.userNameLimit = static_cast<int>(std::min<ULONG>(userNameSize - 1, CREDUI_MAX_USERNAME_LENGTH));
  fields.passwordLimit = static_cast<int>(std::min<ULONG>(passwordSize - 1, CREDUI_MAX_PASSWORD_LENGTH));

  // A queued answer takes precedence, even when the program has windows and could show the dialog.
  const std::optional<std::string> scripted = platform::takeCredentialAnswer();
  const Answer answer = scripted ? scriptedAnswer(*scripted, fields) : dialogAnswer(fields);
  // The prefilled password is no longer needed once there is an answer. The journal record below
  // has no password at all.
  SecureZeroMemory(fields.password.data(), fields.password.size() * sizeof(char16_t));
  // On any other result the caller's buffers and `save` stay as they were.
  if (answer.result == NO_ERROR) {
    copyOut(answer.userName, userName);
    copyOut(answer.password, password);
    if (save) *save = FALSE;  // nothing is ever stored
  }
  // Records the user name the caller passed in, not the one answered. Calls refused by validate
  // have returned before this and leave no record.
  platform::recordCredentialPrompt({fields.target, fields.caption, fields.message, fields.userName, flags,
                                    answer.result});
  return answer.result;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) DWORD CredUIPromptForCredentialsW(
    PCREDUI_INFOW pUiInfo, PCWSTR pszTargetName, PCtxtHandle, DWORD, PWSTR pszUserName, ULONG ulUserNameBufferSize,
    PWSTR pszPassword, ULONG ulPasswordBufferSize, BOOL* save, DWORD dwFlags) {
  // No exception may leave this function, because its callers use a C interface and expect an
  // error code.
  try {
    return prompt(pUiInfo, pszTargetName, pszUserName, ulUserNameBufferSize, pszPassword, ulPasswordBufferSize, save,
                  dwFlags);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return ERROR_INVALID_PARAMETER;  // a scripted answer that does not read
  }
}

MODULE_EXPORTS({0, "CredUIPromptForCredentialsW", reinterpret_cast<const void*>(&CredUIPromptForCredentialsW)});
