// Who an accepted Kerberos request came from: the client's principal text
// and its two halves, split at the first "@".
#pragma once

#include "common/Kerberos/kerbauth_export.h"

#include <string>

class KERBAUTH_API IKerberosCallerInfo {
 public:
  virtual ~IKerberosCallerInfo();
  virtual const char* Username() const = 0;
  virtual const char* Realm() const = 0;
  virtual const char* UsernameAtRealm() const = 0;
  virtual void Reset(const char* principal) = 0;
};

class KERBAUTH_API KerberosCallerInfo : public IKerberosCallerInfo {
 public:
  KerberosCallerInfo();
  explicit KerberosCallerInfo(const char* principal);
  KerberosCallerInfo(const KerberosCallerInfo& other);
  explicit KerberosCallerInfo(const IKerberosCallerInfo& other);
  KerberosCallerInfo& operator=(const KerberosCallerInfo& other);
  KerberosCallerInfo& operator=(const IKerberosCallerInfo& other);
  ~KerberosCallerInfo() override;

  // The part before the first "@" (the whole text without one).
  const char* Username() const override;
  // The part after the first "@" (empty without one).
  const char* Realm() const override;
  const char* UsernameAtRealm() const override;
  // Takes a new principal text; null gives three empty texts.
  void Reset(const char* principal) override;

 private:
  void copyAttributes(const IKerberosCallerInfo& other);

  std::string usernameAtRealm_;
  std::string username_;
  std::string realm_;
};

// A new empty caller information on the heap, deleted by the caller; null
// when memory runs out.
extern "C" KERBAUTH_API IKerberosCallerInfo* KerberosCallerInfoFactory();
