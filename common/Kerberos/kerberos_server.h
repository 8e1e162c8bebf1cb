// The service side of kerbauth: checks a client's AP_REQ against a keytab,
// names the caller and answers with the AP_REP of mutual authentication.
// A host binds it by name at run time through KerberosServerFactory and
// the interfaces below.
//
// Use: factory, setup, init once, then checkClientRequest from any number of
// threads (the server's mutex serialises them), then delete.
#pragma once

#include "common/Kerberos/kerbauth_export.h"
#include "common/Kerberos/kerberos_caller_info.h"
#include "common/Kerberos/kerberos_message.h"

class IKerberosServer {
 public:
  virtual ~IKerberosServer() = default;
  // Copies the service name (the service part of this host's principal) and
  // the keytab's name, and creates the lock.
  virtual void setup(const char* serviceName, const char* keytabName) = 0;
  // Creates the Kerberos context and resolves the keytab.
  virtual void init() = 0;
  // Accepts `request` for service/<this host>: `caller` receives the
  // client's principal and `reply` the AP_REP. Throws KerberosException when
  // the request is not accepted; the reply and caller are then unchanged.
  virtual void checkClientRequest(const IKerberosMessage& request, IKerberosMessage& reply,
                                  IKerberosCallerInfo& caller) = 0;
};

// A new server on the heap with nothing set up, deleted by the caller
// through the interface; null when memory runs out.
extern "C" KERBAUTH_API IKerberosServer* KerberosServerFactory();
