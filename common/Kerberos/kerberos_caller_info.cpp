/*
 * Keeps a principal as three texts: the whole, the part before the first "@" and the part after
 * it. Reset does the splitting, while copies take the three texts through the interface's getters
 * and so work from any implementation. Returned pointers belong to the object and hold until its
 * next change.
 */
#include "common/Kerberos/kerberos_caller_info.h"

#include <new>
#include <string_view>

IKerberosCallerInfo::~IKerberosCallerInfo() = default;

KerberosCallerInfo::KerberosCallerInfo() = default;

KerberosCallerInfo::KerberosCallerInfo(const char* principal) { Reset(principal); }

KerberosCallerInfo::KerberosCallerInfo(const KerberosCallerInfo& other) : IKerberosCallerInfo(other) {
  copyAttributes(other);
}

// Does not split again: the halves are taken as the other object reports them.
KerberosCallerInfo::KerberosCallerInfo(const IKerberosCallerInfo& other) { copyAttributes(other); }

KerberosCallerInfo& KerberosCallerInfo::operator=(const KerberosCallerInfo& other) {
  if (&other != this) copyAttributes(other);
  return *this;
}

KerberosCallerInfo& KerberosCallerInfo::operator=(const IKerberosCallerInfo& other) {
  if (&other != this) copyAttributes(other);
  return *this;
}

KerberosCallerInfo::~KerberosCallerInfo() = default;

const char* KerberosCallerInfo::Username() const { return username_.c_str(); }
const char* KerberosCallerInfo::Realm() const { return realm_.c_str(); }
const char* KerberosCallerInfo::UsernameAtRealm() const { return usernameAtRealm_.c_str(); }

void KerberosCallerInfo::Reset(const char* principal) {
  const std::string_view text = principal ? principal : "";
  const size_t at = text.find('@');
  usernameAtRealm_ = text;
  username_ = text.substr(0, at);
  realm_ = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
}

void KerberosCallerInfo::copyAttributes(const IKerberosCallerInfo& other) {
  usernameAtRealm_ = other.UsernameAtRealm();
  username_ = other.Username();
  realm_ = other.Realm();
}

IKerberosCallerInfo* KerberosCallerInfoFactory() { return new (std::nothrow) KerberosCallerInfo; }
