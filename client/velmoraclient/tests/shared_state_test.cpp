/*
 * Checks the texts shown for follow-print redundancy and the starting values of the tray client's
 * shared state. The texts are first read with nothing configured, then again after values are
 * written under the machine's registry key, so both sources go through the same loader. The state
 * test also takes the two dialog locks together.
 */
#include "client/velmoraclient/shared_state.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

using velmora::client::loadRedundancyTexts;

// The 64-bit view is named explicitly, so the value does not depend on the bitness of the process.
// The byte count includes the terminating null: "Sent" is stored as (4 + 1) * 2 = 10 bytes.
void setMachineText(const char16_t* name, const std::u16string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velmora", 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(SharedState, RedundancyTextsComeFromTheResourcesUnlessConfigured) {
  auto texts = loadRedundancyTexts();
  EXPECT_EQ(texts.successBalloonCaption, u"Print job sent to printer");
  EXPECT_EQ(texts.successBalloonText, u"The print job %PRINTJOB% has been sent to %QUEUENAME%");
  EXPECT_EQ(texts.failureBalloonCaption, u"No contact with printer.");
  EXPECT_EQ(texts.failureBalloonText, u"The print job %PRINTJOB% was not sent to %QUEUENAME%");
  EXPECT_EQ(texts.choiceLabel, u"Follow-Print is currently unavailable. Please select a printer to print directly to.");
  EXPECT_EQ(texts.choiceTitle, u"%PRINTJOB%");

  setMachineText(u"RedundancyDlgTitle", u"");      // empty: the resource stays
  setMachineText(u"RedundancyDlgLabelText", u"  ");  // blanks: they replace it
  setMachineText(u"RedundancySuccessBalloonCaption", u"Sent");
  // The loader returns a snapshot, so changed settings appear only after another call.
  texts = loadRedundancyTexts();
  EXPECT_EQ(texts.choiceTitle, u"%PRINTJOB%");
  EXPECT_EQ(texts.choiceLabel, u"  ");
  EXPECT_EQ(texts.successBalloonCaption, u"Sent");
}

TEST(SharedState, StartsSignedOutWithoutABox) {
  velmora::client::TrayClientState state;
  EXPECT_FALSE(state.signedIn.load());
  EXPECT_EQ(state.currentMessageBox.load(), 0u);
  velmora::client::DialogLockHolder holding(state.dialogLock);
  // The billing lock is a lock of its own.
  velmora::client::DialogLockHolder alsoHolding(state.billingDialogLock);
}

}  // namespace
