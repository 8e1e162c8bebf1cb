// The credential dialog stand-in: its argument errors, the scripted answers
// and their journal, and the real dialog driven offscreen on the thread of
// the application's windows.
#include <gtest/gtest.h>
#include <platform/credential_prompts.h>
#include <wincred.h>
#include <winerror.h>

#include "support/credential_dialog_driver.h"

#include <QTimer>

#include <string>

namespace {

constexpr DWORD kFlags = CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_DO_NOT_PERSIST | CREDUI_FLAGS_ALWAYS_SHOW_UI;

// The filler makes any write past a terminator visible, while the zero in front makes both fields
// start as empty strings.
struct Buffers {
  WCHAR user[514];
  WCHAR password[257];
  Buffers() {
    std::fill(std::begin(user), std::end(user), u'#');
    std::fill(std::begin(password), std::end(password), u'#');
    user[0] = password[0] = u'\0';
  }
};

// `userSize` can claim less room than the array really has, which lets a test force a cut. The
// save pointer is null here, so asking for the save check box must fail.
DWORD prompt(Buffers& b, PCREDUI_INFOW info = nullptr, DWORD flags = kFlags, ULONG userSize = 514) {
  return CredUIPromptForCredentialsW(info, u"Print server", nullptr, 0, b.user, userSize, b.password, 257, nullptr,
                                     flags);
}

TEST(CredUIPromptForCredentials, ArgumentErrors) {
  Buffers b;
  CREDUI_INFOW wrongSize{sizeof(CREDUI_INFOW) - 4, nullptr, nullptr, nullptr, nullptr};
  // One character over the limit, the shortest caption that must be refused; the message below is
  // built the same way.
  const std::u16string longCaption(CREDUI_MAX_CAPTION_LENGTH + 1, u'c');
  CREDUI_INFOW tooLong{sizeof(CREDUI_INFOW), nullptr, nullptr, longCaption.c_str(), nullptr};
  const std::u16string longMessage(CREDUI_MAX_MESSAGE_LENGTH + 1, u'm');
  CREDUI_INFOW tooLongMessage{sizeof(CREDUI_INFOW), nullptr, longMessage.c_str(), nullptr, nullptr};
  EXPECT_EQ(prompt(b, &wrongSize), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(prompt(b, &tooLong), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(prompt(b, &tooLongMessage), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(prompt(b, nullptr, kFlags | 0x20000000), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  EXPECT_EQ(prompt(b, nullptr, kFlags | CREDUI_FLAGS_SHOW_SAVE_CHECK_BOX), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(prompt(b, nullptr, kFlags, 0), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CredUIPromptForCredentialsW(nullptr, nullptr, nullptr, 0, b.user, 514, b.password, 257, nullptr, kFlags),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The filler after the terminator is still there, and the journal is empty: refused calls
  // neither write to the buffer nor leave a record. The journal check needs a state folder without
  // earlier prompts.
  EXPECT_EQ(b.user[1], u'#');
  EXPECT_TRUE(platform::readCredentialPromptJournal().empty());
}

TEST(CredUIPromptForCredentials, ScriptedAnswersFillTheBuffersWithinTheirLimits) {
  // Each prompt below takes one answer in this order, so adding or moving a call shifts all that
  // follow.
  platform::queueCredentialAnswer("ok alice s3cret");
  platform::queueCredentialAnswer("cancel");
  platform::queueCredentialAnswer("error 87");
  platform::queueCredentialAnswer("ok abcdefghij x");
  const std::u16string caption = u"Sign in", message = u"to the print server";
  CREDUI_INFOW info{sizeof(CREDUI_INFOW), nullptr, message.c_str(), caption.c_str(), nullptr};
  Buffers b;
  // Four characters, so the terminator is copied along with "bob".
  std::copy_n(u"bob", 4, b.user);

  ASSERT_EQ(prompt(b, &info), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(std::u16string(b.user), u"alice");
  EXPECT_EQ(std::u16string(b.password), u"s3cret");
  // "alice" and its terminator fill positions 0 to 5, so 6 is the first that must be untouched.
  EXPECT_EQ(b.user[6], u'#');  // nothing written past the terminator
  EXPECT_EQ(prompt(b, &info), static_cast<DWORD>(ERROR_CANCELLED));
  EXPECT_EQ(std::u16string(b.user), u"alice");  // untouched
  EXPECT_EQ(prompt(b, &info), 87u);
  // Six characters of room leave five for the name, so "abcdefghij" arrives as "abcde".
  ASSERT_EQ(prompt(b, &info, kFlags, 6), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(std::u16string(b.user), u"abcde");

  const auto journal = platform::readCredentialPromptJournal();
  ASSERT_EQ(journal.size(), 4u);
  EXPECT_EQ(journal[0].target, u"Print server");
  EXPECT_EQ(journal[0].caption, caption);
  EXPECT_EQ(journal[0].message, message);
  EXPECT_EQ(journal[0].initialUserName, u"bob");
  EXPECT_EQ(journal[0].flags, kFlags);
  EXPECT_EQ(journal[0].result, static_cast<uint32_t>(NO_ERROR));
  // The second call starts with "alice" because the first one left its answer in the same buffer.
  EXPECT_EQ(journal[1].initialUserName, u"alice");
  EXPECT_EQ(journal[1].result, static_cast<uint32_t>(ERROR_CANCELLED));
  EXPECT_EQ(journal[2].result, 87u);
}

// Relies on two things: no answer is left in the queue, and no QApplication exists yet in this
// process.
TEST(CredUIPromptForCredentials, WithoutAWindowSessionThereIsNoDialog) {
  Buffers b;
  EXPECT_EQ(prompt(b), static_cast<DWORD>(ERROR_NO_SUCH_LOGON_SESSION));
}

// Called on the thread of the application's windows, the dialog is modal
// there; the user types into it and presses OK.
TEST(CredUIPromptForCredentials, TheDialogOnTheWindowThreadTakesWhatIsTyped) {
  // Must be set before the QApplication is constructed, because that is when Qt chooses its
  // platform plugin.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication keeps references to these, so they are declared first and outlive it.
  int argc = 1;
  char name[] = "credui_test";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  bool seen = false;
  // prompt blocks this thread in the dialog's own event loop, so the typing has to come from a
  // timer that fires inside that loop.
  QTimer answerer;
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    QDialog* dialog = testsupport::visibleCredentialDialog();
    // The dialog may not be visible at the first ticks; the timer then simply tries again 10 ms
    // later.
    if (!dialog) return;
    seen = true;
    // No caption is passed, so the title falls back to the target name.
    EXPECT_EQ(dialog->windowTitle(), "Print server");
    EXPECT_EQ(testsupport::credentialDialogUserName(dialog), "bob");
    testsupport::answerCredentialDialog(dialog, "carol", "pa55");
    answerer.stop();
  });
  answerer.start(10);
  // The hang guard: a dialog still open then is cancelled, and the test fails.
  QTimer::singleShot(30000, [] {
    if (QWidget* open = QApplication::activeModalWidget()) qobject_cast<QDialog*>(open)->reject();
  });
  Buffers b;
  std::copy_n(u"bob", 4, b.user);
  ASSERT_EQ(prompt(b), static_cast<DWORD>(NO_ERROR));
  // Shows that the result came through the visible dialog and not from a queued answer.
  EXPECT_TRUE(seen);
  EXPECT_EQ(std::u16string(b.user), u"carol");
  EXPECT_EQ(std::u16string(b.password), u"pa55");
}

}  // namespace
