// The few process-wide values of the tray client that several of its parts
// share: the two dialog locks, the follow-print texts, the message box that
// is open and whether the user has signed in. Made once at start, before any
// thread of the client core runs, and handed to the parts that use them.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace velmora::client {

// A critical section with the tray client's spin count.
class DialogLock {
 public:
  DialogLock();
  ~DialogLock();
  DialogLock(const DialogLock&) = delete;
  DialogLock& operator=(const DialogLock&) = delete;
  void enter() { EnterCriticalSection(&section_); }
  void leave() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_{};
};

class DialogLockHolder {
 public:
  explicit DialogLockHolder(DialogLock& lock) : lock_(lock) { lock_.enter(); }
  ~DialogLockHolder() { lock_.leave(); }
  DialogLockHolder(const DialogLockHolder&) = delete;
  DialogLockHolder& operator=(const DialogLockHolder&) = delete;

 private:
  DialogLock& lock_;
};

// The follow-print texts: each the string resource unless its registry
// value under the machine's SOFTWARE\Velmora is not empty (a value of blanks
// only counts).
struct RedundancyTexts {
  std::u16string successBalloonCaption;  // 202, RedundancySuccessBalloonCaption
  std::u16string successBalloonText;     // 203, RedundancySuccessBalloonText
  std::u16string failureBalloonCaption;  // 204, RedundancyFailureBalloonCaption
  std::u16string failureBalloonText;     // 205, RedundancyFailureBalloonText
  std::u16string choiceLabel;            // 206, RedundancyDlgLabelText
  std::u16string choiceTitle;            // 207, RedundancyDlgTitle
};
RedundancyTexts loadRedundancyTexts();

// Identifies the message box that is open; 0 when none is.
using MessageBoxId = uint64_t;

struct TrayClientState {
  TrayClientState() : redundancyTexts(loadRedundancyTexts()) {}

  // One billing dialog at a time.
  DialogLock billingDialogLock;
  // One follow-print printer choice or PIN dialog at a time.
  DialogLock dialogLock;
  // Read only after start-up.
  const RedundancyTexts redundancyTexts;
  // Written by the box that shows, read by the Short ID watcher's thread.
  std::atomic<MessageBoxId> currentMessageBox{0};
  // Set by a sign-in, cleared by the tray menu's sign-out.
  std::atomic<bool> signedIn{false};
};

}  // namespace velmora::client
