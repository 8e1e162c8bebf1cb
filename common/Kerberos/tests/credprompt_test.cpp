// credprompt.dll as the tray client binds it: loaded by name, its four
// exports looked up, answered by scripted answers and once by the real
// dialog from a worker thread, as the tray client's pipe thread asks.
#include <gtest/gtest.h>
#include <platform/credential_prompts.h>
#include <platform/paths.h>
#include <windows.h>

#include "support/credential_dialog_driver.h"

#include <chrono>
#include <future>
#include <string>

namespace {

using InitFunction = BYTE* (*)();
using PromptFunction = int (*)(BYTE*, HWND, LPCWSTR, LPCWSTR, LPWSTR*, LPWSTR*);
using BufferFunction = void (*)(BYTE*);

// The step through void (*)() keeps compilers from warning about a cast between unlike function
// types. A missing export comes out as null, which SetUp checks.
template <typename Function>
Function exportOf(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Loads the library for each test and takes one buffer from its init export; the prompts of that
// test all write into this buffer.
class CredPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(platform::windowsPath(CREDPROMPT_FILE).c_str());
    ASSERT_NE(module_, nullptr);
    init_ = exportOf<InitFunction>(module_, "init");
    prompt_ = exportOf<PromptFunction>(module_, "credprompt");
    erase_ = exportOf<BufferFunction>(module_, "SecureErasePassword");
    cleanup_ = exportOf<BufferFunction>(module_, "cleanup");
    ASSERT_TRUE(init_ && prompt_ && erase_ && cleanup_);
    buffer_ = init_();
    ASSERT_NE(buffer_, nullptr);
  }
  void TearDown() override {
    // cleanup is code inside the library, so it has to run before the library is unloaded.
    cleanup_(buffer_);
    FreeLibrary(module_);
  }

  int prompt(LPCWSTR caption = u"Sign in", LPCWSTR message = u"Your print server asks who you are") {
    return prompt_(buffer_, nullptr, caption, message, &user_, &password_);
  }
  // Reads the password by its place in the buffer, 1028 bytes or 514 two-byte characters from the
  // start, without relying on the pointer the prompt handed out.
  std::u16string passwordArea() const { return reinterpret_cast<const char16_t*>(buffer_ + 1028); }

  HMODULE module_ = nullptr;
  InitFunction init_ = nullptr;
  PromptFunction prompt_ = nullptr;
  BufferFunction erase_ = nullptr, cleanup_ = nullptr;
  BYTE* buffer_ = nullptr;
  LPWSTR user_ = reinterpret_cast<LPWSTR>(1), password_ = reinterpret_cast<LPWSTR>(2);  // sentinels
};

TEST_F(CredPrompt, AnAnswerFillsTheBufferAndThePasswordIsWipedWhileTheNameStays) {
  platform::queueCredentialAnswer("ok alice s3cret");
  // Both texts are longer than the dialog accepts: the journal below must show 200 characters cut
  // to 128 and 40000 cut to 32767.
  const std::u16string caption(200, u'c'), message(40000, u'm');
  ASSERT_EQ(prompt(caption.c_str(), message.c_str()), 0);
  // The out pointers lead into the buffer itself, so there is no separate text for the caller to
  // free.
  EXPECT_EQ(user_, reinterpret_cast<LPWSTR>(buffer_));
  EXPECT_EQ(password_, reinterpret_cast<LPWSTR>(buffer_ + 1028));
  EXPECT_EQ(std::u16string(user_), u"alice");
  EXPECT_EQ(std::u16string(password_), u"s3cret");

  const auto journal = platform::readCredentialPromptJournal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].target, u"Velmora print management");
  EXPECT_EQ(journal[0].caption, std::u16string(128, u'c'));
  EXPECT_EQ(journal[0].message, std::u16string(32767, u'm'));
  EXPECT_EQ(journal[0].flags, 0x60082u);
  EXPECT_EQ(journal[0].initialUserName, u"");

  erase_(buffer_);
  EXPECT_EQ(std::u16string(user_), u"alice");
  // Checks 512 bytes, far more than the 12 that "s3cret" fills. Comparing strings would not do, as
  // a single zero character at the start already makes the text look empty.
  for (int i = 0; i < 512; ++i) ASSERT_EQ(buffer_[1028 + i], 0) << "password byte " << i;

  // A second prompt on the same buffer opens with empty fields again.
  platform::queueCredentialAnswer("ok bob x");
  ASSERT_EQ(prompt(), 0);
  EXPECT_EQ(platform::readCredentialPromptJournal().back().initialUserName, u"");
  EXPECT_EQ(std::u16string(user_), u"bob");
}

TEST_F(CredPrompt, CancelAndErrorsLeaveTheOutPointersAlone) {
  // Answers are used up in the order queued: the first prompt is cancelled and returns 1, the
  // second fails and returns 2, and the third finds none left.
  platform::queueCredentialAnswer("cancel");
  platform::queueCredentialAnswer("error 1312");
  EXPECT_EQ(prompt(), 1);
  EXPECT_EQ(prompt(), 2);
  EXPECT_EQ(user_, reinterpret_cast<LPWSTR>(1));
  EXPECT_EQ(password_, reinterpret_cast<LPWSTR>(2));
  // Without a window session and without an answer the dialog cannot show.
  EXPECT_EQ(prompt(), 2);
  // A null buffer gives the error result 2, and cleanup has to accept null as well.
  EXPECT_EQ(prompt_(nullptr, nullptr, u"Sign in", nullptr, &user_, &password_), 2);
  cleanup_(nullptr);
}

TEST_F(CredPrompt, TheRealDialogAsksFromAWorkerThread) {
  // Qt chooses its platform plugin when the QApplication is made, so this must come first;
  // "offscreen" needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  // QApplication keeps references to argc and argv, so they are declared before it and outlive it.
  char name[] = "credprompt_test";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  // The call returns only when the dialog is answered, so it runs on a worker while this thread
  // processes the events the dialog depends on.
  auto answer = std::async(std::launch::async, [this] { return prompt(u"Sign in to Floor 2", nullptr); });

  QDialog* dialog = nullptr;
  // One deadline of 30 seconds serves both loops below; it only keeps a failure from hanging the
  // run.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!dialog && std::chrono::steady_clock::now() < guard) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    dialog = testsupport::visibleCredentialDialog();
  }
  ASSERT_NE(dialog, nullptr) << "no dialog within the hang guard";
  EXPECT_EQ(dialog->windowTitle(), "Sign in to Floor 2");
  EXPECT_EQ(testsupport::credentialDialogUserName(dialog), "");
  testsupport::answerCredentialDialog(dialog, "dave", "d4ve-pw");
  // Waits in steps of 10 ms and processes events in between, since the worker cannot finish until
  // this thread has handled the dialog's answer.
  while (answer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < guard) {
    QApplication::processEvents();
  }
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(answer.get(), 0);
  EXPECT_EQ(std::u16string(user_), u"dave");
  EXPECT_EQ(passwordArea(), u"d4ve-pw");
}

}  // namespace
