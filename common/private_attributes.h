// Security attributes for a folder or file of one user alone: a protected
// DACL that grants that user everything and nobody else anything. Crash
// dumps and Kerberos caches live in such folders.
#pragma once

#include <windows.h>

#include <string>

// The process's user as SID text ("S-1-5-21-..."); empty when unknown.
std::u16string currentUserSidText();

class PrivateAttributes {
 public:
  explicit PrivateAttributes(const std::u16string& userSid);
  ~PrivateAttributes();
  PrivateAttributes(const PrivateAttributes&) = delete;
  PrivateAttributes& operator=(const PrivateAttributes&) = delete;

  // False when the SID was empty or the descriptor could not be made.
  bool valid() const { return attributes_.lpSecurityDescriptor != nullptr; }
  SECURITY_ATTRIBUTES* get() { return &attributes_; }

 private:
  SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

// Creates `folder` (its parent must exist) for the process's user alone, or
// takes it as it is when it exists. False when it can be neither.
bool createPrivateFolder(const std::u16string& folder);
