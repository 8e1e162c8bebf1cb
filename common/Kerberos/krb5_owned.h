// Owners of the Kerberos library's objects, each freed with the context
// that made it, on every way out.
#pragma once

#include <krb5.h>

#include <utility>

namespace kerbauth {

template <typename T, void (*Free)(krb5_context, T)>
class Krb5Owned {
 public:
  explicit Krb5Owned(krb5_context context, T value = nullptr) : context_(context), value_(value) {}
  ~Krb5Owned() { reset(); }
  Krb5Owned(Krb5Owned&& other) noexcept : context_(other.context_), value_(other.release()) {}
  Krb5Owned& operator=(Krb5Owned&&) = delete;
  Krb5Owned(const Krb5Owned&) = delete;
  Krb5Owned& operator=(const Krb5Owned&) = delete;

  T get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }
  // For the calls that hand an object out through a pointer.
  T* receive() {
    reset();
    return &value_;
  }
  T release() { return std::exchange(value_, nullptr); }
  void reset() {
    if (value_) Free(context_, std::exchange(value_, nullptr));
  }

 private:
  krb5_context context_;
  T value_;
};

inline void closeCache(krb5_context context, krb5_ccache cache) { krb5_cc_close(context, cache); }
inline void freeText(krb5_context context, char* text) { krb5_free_unparsed_name(context, text); }

using OwnedCache = Krb5Owned<krb5_ccache, closeCache>;
using OwnedPrincipal = Krb5Owned<krb5_principal, krb5_free_principal>;
using OwnedCredentials = Krb5Owned<krb5_creds*, krb5_free_creds>;
using OwnedName = Krb5Owned<char*, freeText>;

// Credentials held by value (as a cache walk fills them), freed at the end.
class CredentialContents {
 public:
  explicit CredentialContents(krb5_context context) : context_(context) {}
  ~CredentialContents() { krb5_free_cred_contents(context_, &creds_); }
  CredentialContents(const CredentialContents&) = delete;
  CredentialContents& operator=(const CredentialContents&) = delete;

  krb5_creds* get() { return &creds_; }

 private:
  krb5_context context_;
  krb5_creds creds_{};
};

}  // namespace kerbauth
