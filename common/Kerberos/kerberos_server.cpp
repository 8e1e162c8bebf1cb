/*
 * Accepts AP_REQ messages for one service with the Kerberos library. setup stores the names and
 * makes the mutex, init needs both to create the context and resolve the keytab, and
 * checkClientRequest then verifies a request, names its client and builds the reply. Context and
 * keytab are shared between calls, so their library calls run under the mutex, while the
 * authentication context and the ticket belong to a single call. A failing library call leaves as
 * a KerberosException with the library's code.
 */
#include "common/Kerberos/kerberos_server.h"

#include "common/Kerberos/kerberos_exception.h"
#include "common/Kerberos/krb5_owned.h"
#include "common/scoped_handle.h"

#include <windows.h>

#include <new>
#include <string>

namespace {

// Holds the server's mutex from construction to destruction.
class KerberosMutexLocker {
 public:
  // A null handle throws too, so init fails here when setup was not called or could not create the
  // mutex.
  explicit KerberosMutexLocker(HANDLE mutex) : mutex_(mutex) {
    if (!mutex_ || WaitForSingleObject(mutex_, INFINITE) != WAIT_OBJECT_0) {
      throw KerberosException("Failed to lock Mutex");
    }
  }
  virtual ~KerberosMutexLocker() { ReleaseMutex(mutex_); }
  KerberosMutexLocker(const KerberosMutexLocker&) = delete;
  KerberosMutexLocker& operator=(const KerberosMutexLocker&) = delete;

 private:
  HANDLE mutex_;
};

// krb5_auth_con_free returns a code, but Krb5Owned takes a function that returns void.
void freeAuthContext(krb5_context context, krb5_auth_context authContext) {
  krb5_auth_con_free(context, authContext);
}
using OwnedAuthContext = kerbauth::Krb5Owned<krb5_auth_context, freeAuthContext>;
using OwnedTicket = kerbauth::Krb5Owned<krb5_ticket*, krb5_free_ticket>;
using kerbauth::OwnedPrincipal;

class KerberosServer : public IKerberosServer {
 public:
  ~KerberosServer() override;

  void setup(const char* serviceName, const char* keytabName) override;
  void init() override;
  void checkClientRequest(const IKerberosMessage& request, IKerberosMessage& reply,
                          IKerberosCallerInfo& caller) override;

 private:
  krb5_principal servicePrincipal() const;
  void unparseClient(const krb5_ticket& ticket, IKerberosCallerInfo& caller) const;

  std::string keytabName_;
  std::string serviceName_;
  krb5_context context_ = nullptr;
  krb5_keytab keytab_ = nullptr;
  ScopedHandle mutex_;
};

KerberosServer::~KerberosServer() {
  if (context_) {
    // Closing the keytab needs the context, so the context goes last.
    if (keytab_) krb5_kt_close(context_, keytab_);
    krb5_free_context(context_);
  }
}

void KerberosServer::setup(const char* serviceName, const char* keytabName) {
  serviceName_ = serviceName ? serviceName : "";
  keytabName_ = keytabName ? keytabName : "";
  // A second setup replaces the names but keeps the mutex, which other threads may be waiting on.
  if (!mutex_) mutex_.reset(CreateMutexW(nullptr, FALSE, nullptr));
}

void KerberosServer::init() {
  KerberosMutexLocker lock(mutex_.get());
  // A repeated init changes nothing, so requests go on with the context and keytab already open.
  if (context_) return;
  krb5_context context = nullptr;
  if (krb5_error_code code = krb5_init_context(&context)) throw KerberosException(code, "while initializing krb5");
  krb5_keytab keytab = nullptr;
  if (krb5_error_code code = krb5_kt_resolve(context, keytabName_.c_str(), &keytab)) {
    krb5_free_context(context);
    throw KerberosException(code, "while resolving keytab file %s", keytabName_.c_str());
  }
  // Stored only after both steps succeeded: after a failure context_ is still null, and init can
  // be tried again.
  context_ = context;
  keytab_ = keytab;
}

void KerberosServer::checkClientRequest(const IKerberosMessage& request, IKerberosMessage& reply,
                                        IKerberosCallerInfo& caller) {
  if (!context_) throw KerberosException("KerberosServer.init() must be called before KerberosServer.checkClientRequest()!");
  KerberosMutexLocker lock(mutex_.get());
  // Declared after the lock, so this context and the ticket below are freed while the mutex is
  // still held.
  OwnedAuthContext authContext(context_);
  if (krb5_error_code code = krb5_auth_con_init(context_, authContext.receive())) {
    throw KerberosException(code, "while initializing authorization context");
  }
  static char none = 0;
  krb5_data requestData{};
  // An empty message has a null Data(); the library then gets the address of a dummy byte with
  // length 0.
  requestData.data = request.Data() ? reinterpret_cast<char*>(const_cast<unsigned char*>(request.Data())) : &none;
  requestData.length = request.Length();

  OwnedTicket ticket(context_);
  {
    OwnedPrincipal server(context_, servicePrincipal());
    // krb5_rd_req wants the handle's address, but receive() would free the context just made, so a
    // local copy is passed.
    krb5_auth_context handle = authContext.get();
    // Neither reply nor caller has been written yet, so a refused request leaves both as they
    // were.
    if (krb5_error_code code = krb5_rd_req(context_, &handle, &requestData, server.get(), keytab_, nullptr,
                                           ticket.receive())) {
      throw KerberosException(code, "while authenticating client request (using keytab-file '%s')",
                              keytabName_.c_str());
    }
  }
  unparseClient(*ticket.get(), caller);

  krb5_data answer{};
  if (krb5_error_code code = krb5_mk_rep(context_, authContext.get(), &answer)) {
    throw KerberosException(code, "while constructing reply message");
  }
  // Setup copies the bytes, so the library's buffer can be freed right after.
  reply.Setup(reinterpret_cast<const unsigned char*>(answer.data), answer.length);
  krb5_free_data_contents(context_, &answer);
}

// service/<this host>, in the configuration's realm for it.
krb5_principal KerberosServer::servicePrincipal() const {
  krb5_principal principal = nullptr;
  // The null host name stands for the local host; the caller owns the principal returned.
  if (krb5_error_code code =
          krb5_sname_to_principal(context_, nullptr, serviceName_.c_str(), KRB5_NT_SRV_HST, &principal)) {
    throw KerberosException(code, "while generating service name for %s", serviceName_.c_str());
  }
  return principal;
}

void KerberosServer::unparseClient(const krb5_ticket& ticket, IKerberosCallerInfo& caller) const {
  kerbauth::OwnedName name(context_);
  if (krb5_error_code code = krb5_unparse_name(context_, ticket.enc_part2->client, name.receive())) {
    throw KerberosException(code, "while unparsing client name");
  }
  caller.Reset(name.get());
}

}  // namespace

IKerberosServer* KerberosServerFactory() { return new (std::nothrow) KerberosServer; }
