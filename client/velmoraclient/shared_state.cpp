/*
 * Prepares the shared values that need work at start: a dialog lock whose constructor throws when
 * its critical section cannot be set up, and the follow-print texts, each taken from the registry
 * or else from the string resources.
 */
#include "shared_state.h"

#include <stdexcept>

#include "common/registry_helpers.h"
#include "resource_strings.h"

namespace velmora::client {
namespace {

constexpr DWORD kSpinCount = 0x80000400;
constexpr char16_t kMachineKey[] = u"SOFTWARE\\Velmora";

std::u16string configuredText(UINT stringId, const char16_t* valueName) {
  // An empty registry value cannot blank a text; the resource string then takes its place.
  std::u16string value = regGetString(HKEY_LOCAL_MACHINE, kMachineKey, valueName);
  return value.empty() ? loadResourceString(stringId) : value;
}

}  // namespace

DialogLock::DialogLock() {
  if (!InitializeCriticalSectionAndSpinCount(&section_, kSpinCount)) throw std::runtime_error("InitializeCritical error");
}

// No thread may still hold or wait for the lock here.
DialogLock::~DialogLock() { DeleteCriticalSection(&section_); }

RedundancyTexts loadRedundancyTexts() {
  RedundancyTexts texts;
  texts.successBalloonCaption = configuredText(202, u"RedundancySuccessBalloonCaption");
  texts.successBalloonText = configuredText(203, u"RedundancySuccessBalloonText");
  texts.failureBalloonCaption = configuredText(204, u"RedundancyFailureBalloonCaption");
  texts.failureBalloonText = configuredText(205, u"RedundancyFailureBalloonText");
  texts.choiceLabel = configuredText(206, u"RedundancyDlgLabelText");
  texts.choiceTitle = configuredText(207, u"RedundancyDlgTitle");
  return texts;
}

}  // namespace velmora::client
