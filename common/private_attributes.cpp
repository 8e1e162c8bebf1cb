/*
 * Builds a one-user security descriptor from SID text and creates folders with it.
 */
#include "common/private_attributes.h"

#include "common/event_log.h"

#include <sddl.h>

#include <vector>

std::u16string currentUserSidText() {
  std::vector<BYTE> sid = getCurrentUserSid();
  LPWSTR text = nullptr;
  if (sid.empty() || !ConvertSidToStringSidW(sid.data(), &text)) return {};
  std::u16string result = text;
  LocalFree(text);
  return result;
}

PrivateAttributes::PrivateAttributes(const std::u16string& userSid) {
  // P keeps the parent's entries out, OICI passes the entry on to files and subfolders, and FA is
  // full access. A failed conversion leaves the descriptor null, which valid() reports.
  const std::u16string sddl = u"D:P(A;OICI;FA;;;" + userSid + u")";
  if (!userSid.empty())
    ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                         &attributes_.lpSecurityDescriptor, nullptr);
}

PrivateAttributes::~PrivateAttributes() { LocalFree(attributes_.lpSecurityDescriptor); }

bool createPrivateFolder(const std::u16string& folder) {
  PrivateAttributes attributes(currentUserSidText());
  if (!attributes.valid()) return false;
  // The error code is read straight after the call, before another call can change it.
  return CreateDirectoryW(folder.c_str(), attributes.get()) || GetLastError() == ERROR_ALREADY_EXISTS;
}
