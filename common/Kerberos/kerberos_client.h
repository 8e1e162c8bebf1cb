// The client side of kerbauth: proves the signed-in user to the print
// server. It finds a usable ticket-granting ticket (the client's own cache,
// else the logon cache or another cache of the user's), or gets one with a
// user name and password, and builds an AP_REQ with mutual authentication
// for the server's service principal.
//
// The client's own cache is private: a file in a folder of the user's alone
// (files of mode 0600 in a folder of mode 0700), or a cache in memory when
// no such folder can be made. Every failure of the Kerberos library throws a
// KerberosException with the library's code.
#pragma once

#include "common/Kerberos/kerbauth_export.h"
#include "common/Kerberos/kerberos_exception.h"
#include "common/Kerberos/kerberos_message.h"

#include <krb5.h>

#include <string>

// One authentication context handle, from a service request to the check of
// its reply. Callers free it through KerberosClient::freeKerberosAuthContext;
// one still set when the object goes away is freed by the destructor.
class KERBAUTH_API KerberosAuthContext {
 public:
  KerberosAuthContext();
  virtual ~KerberosAuthContext();
  KerberosAuthContext(const KerberosAuthContext&) = delete;
  KerberosAuthContext& operator=(const KerberosAuthContext&) = delete;

  // The handle's address, for the library calls that fill it.
  krb5_auth_context* getAuthContext();
  // Frees the handle when set, and nulls it.
  void free(krb5_context context);

 private:
  krb5_auth_context handle_ = nullptr;
};

class KERBAUTH_API KerberosClient {
 public:
  // The size of the own cache's name, terminator included.
  static constexpr size_t kCacheNameSize = 260;

  // `serviceName` is the service part of the server's principal. The client
  // uses its own cache ("kbc" in the private folder).
  explicit KerberosClient(const char* serviceName);
  // The same with the alternative cache ("velmorakrb5_cc_0" in the private
  // folder); the character is not used.
  KerberosClient(const char* serviceName, char unused);
  virtual ~KerberosClient();
  KerberosClient(const KerberosClient&) = delete;
  KerberosClient& operator=(const KerberosClient&) = delete;

  // Creates the Kerberos context; every operation below needs it.
  void init();
  // True when a valid initial ticket is now in the own cache: found there,
  // or copied from another of the user's caches. The argument is not used.
  bool tryAuthenticate(const char* unused);
  // Gets a ticket-granting ticket with the password and stores it in the
  // own cache. False when the KDC rejects the user or the password (unknown
  // or revoked client, expired password, failed pre-authentication).
  bool authenticate(const char* user, const char* password);
  // The AP_REQ for service/<canonical host, lower case>, with the host name
  // as given as its application data; `authContext` keeps the context for
  // checkServiceReply and must be freed by the caller.
  KerberosMessage createServiceRequest(const char* hostName, KerberosAuthContext& authContext);
  // Throws when the server's AP_REP does not verify.
  void checkServiceReply(const KerberosMessage& reply, KerberosAuthContext& authContext);
  void freeKerberosAuthContext(KerberosAuthContext& authContext);
  // Empties the own cache, keeping its principal.
  void clearCache();

  // 0 when the ticket is valid now (its start, or its authentication time
  // when it has no start, up to its end, both included); the library's code
  // for a ticket not yet valid or expired; or the clock's error.
  static krb5_error_code validate_times(krb5_context context, const krb5_ticket_times& times);

 private:
  void requireInit(const char* operation) const;
  bool copyFirstCredFromOtherCaches(const char* unused);

  // The own cache of every client in the process, set by the last
  // constructor.
  static char cache_name[kCacheNameSize];

  std::string serviceName_;
  krb5_context context_ = nullptr;
};
