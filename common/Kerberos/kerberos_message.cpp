/*
 * Keeps a token as a private heap copy. Constructors and assignments that take contents go through
 * Setup, so the pointer and the length change together and an empty message is a null pointer with
 * length 0.
 */
#include "common/Kerberos/kerberos_message.h"

#include <cstring>
#include <new>

IKerberosMessage::~IKerberosMessage() = default;

KerberosMessage::KerberosMessage() = default;

KerberosMessage::KerberosMessage(const unsigned char* bytes, uint32_t length) { Setup(bytes, length); }

KerberosMessage::KerberosMessage(const KerberosMessage& other) : IKerberosMessage(other) {
  Setup(other.Data(), other.Length());
}

KerberosMessage::KerberosMessage(const IKerberosMessage& other) { Setup(other.Data(), other.Length()); }

KerberosMessage& KerberosMessage::operator=(const KerberosMessage& other) {
  if (&other != this) Setup(other.Data(), other.Length());
  return *this;
}

KerberosMessage& KerberosMessage::operator=(const IKerberosMessage& other) {
  if (&other != this) Setup(other.Data(), other.Length());
  return *this;
}

KerberosMessage::~KerberosMessage() = default;

void KerberosMessage::Setup(const unsigned char* bytes, uint32_t length) {
  if (!bytes || length == 0) {
    bytes_.reset();
    length_ = 0;
    return;
  }
  // The new copy is complete before the old buffer is released, so the source may lie inside this
  // message's own buffer, and an allocation that throws leaves the old contents intact.
  auto copy = std::make_unique<unsigned char[]>(length);
  std::memcpy(copy.get(), bytes, length);
  bytes_ = std::move(copy);
  length_ = length;
}

const unsigned char* KerberosMessage::Data() const { return bytes_.get(); }

uint32_t KerberosMessage::Length() const { return length_; }

IKerberosMessage* KerberosMessageFactory() { return new (std::nothrow) KerberosMessage; }
