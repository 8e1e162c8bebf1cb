// A Kerberos token (AP_REQ or AP_REP) as it travels between client and
// server: an owned copy of its bytes.
#pragma once

#include "common/Kerberos/kerbauth_export.h"

#include <cstdint>
#include <memory>

class KERBAUTH_API IKerberosMessage {
 public:
  virtual ~IKerberosMessage();
  // Replaces the bytes with a copy of `length` bytes at `bytes`.
  virtual void Setup(const unsigned char* bytes, uint32_t length) = 0;
  // Null when empty.
  virtual const unsigned char* Data() const = 0;
  virtual uint32_t Length() const = 0;
};

class KERBAUTH_API KerberosMessage : public IKerberosMessage {
 public:
  KerberosMessage();
  KerberosMessage(const unsigned char* bytes, uint32_t length);
  KerberosMessage(const KerberosMessage& other);
  explicit KerberosMessage(const IKerberosMessage& other);
  KerberosMessage& operator=(const KerberosMessage& other);
  KerberosMessage& operator=(const IKerberosMessage& other);
  ~KerberosMessage() override;

  void Setup(const unsigned char* bytes, uint32_t length) override;
  const unsigned char* Data() const override;
  uint32_t Length() const override;

 private:
  std::unique_ptr<unsigned char[]> bytes_;
  uint32_t length_ = 0;
};

// A new empty message on the heap, deleted by the caller; null when memory
// runs out.
extern "C" KERBAUTH_API IKerberosMessage* KerberosMessageFactory();
