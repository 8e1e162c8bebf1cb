// Initial tickets from the user's other caches, for a client whose own
// cache has none or whose ticket the KDC no longer takes.
#pragma once

#include <krb5.h>

#include <string>

namespace kerbauth {

// One credential taken from another cache: that cache's principal and a
// heap copy of the credential, freed with the context that made them.
class KerberosTicket {
 public:
  KerberosTicket() = default;
  virtual ~KerberosTicket();
  KerberosTicket(const KerberosTicket&) = delete;
  KerberosTicket& operator=(const KerberosTicket&) = delete;

  // Takes ownership of both, freeing what the slot held.
  void hold(krb5_context context, krb5_principal principal, krb5_creds* credentials);
  bool empty() const { return credentials_ == nullptr; }
  // Re-initialises the named cache with the ticket's principal and stores
  // the credential in it.
  void storeInto(const char* cacheName) const;

 private:
  void release();

  krb5_context context_ = nullptr;
  krb5_principal principal_ = nullptr;
  krb5_creds* credentials_ = nullptr;
};

class CredentialCollector {
 public:
  CredentialCollector(krb5_context context, const char* ownCacheName);

  // Fills up to `maximum` slots with valid initial tickets (or "krbtgt/"
  // tickets, marked initial) from the logon cache, then from the other
  // caches in order, skipping the own cache; returns how many.
  int collect(KerberosTicket* slots, int maximum);

 private:
  int scan(krb5_ccache cache, int count, KerberosTicket* slots, int maximum);
  bool qualifies(const krb5_creds& credentials) const;
  bool take(krb5_ccache cache, krb5_creds& credentials, KerberosTicket& slot);

  krb5_context context_;
  std::string ownCacheName_;
};

}  // namespace kerbauth
