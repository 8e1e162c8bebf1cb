/*
 * Gets Kerberos tickets for a user and uses them to build and check the messages exchanged with a
 * service. After init, tryAuthenticate looks for a ticket that is already there and authenticate
 * gets one with a password; both leave it in the cache named by the static cache_name.
 * createServiceRequest builds a request from that cache and leaves its state in the caller's
 * KerberosAuthContext, which checkServiceReply needs for the answer. When the KDC turns a ticket
 * down, tickets from the user's other caches are tried in its place.
 */
#include "common/Kerberos/kerberos_client.h"

#include "common/Kerberos/cache_sources.h"
#include "common/Kerberos/credential_collector.h"
#include "common/Kerberos/krb5_owned.h"

#include <winsock2.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

using namespace kerbauth;

namespace {

// Protocol errors: the library's error table base plus the RFC 4120 number.
constexpr int kClientUnknown = 6, kClientRevoked = 18, kPasswordExpired = 23, kPreauthFailed = 24,
              kIntegrityFailed = 31;
constexpr int kServerUnknown = 7, kTicketExpired = 32;
constexpr int kMaxFallbackTickets = 10;

// KRB5KDC_ERR_NONE stands for number 0 in the table, so the difference is the protocol number:
// KRB5KDC_ERR_PREAUTH_FAILED gives 24.
int protocolError(krb5_error_code code) { return code - KRB5KDC_ERR_NONE; }

// Errors that mean the user or password was refused. authenticate answers these with false and
// throws for the rest.
bool isRejection(krb5_error_code code) {
  switch (protocolError(code)) {
    case kClientUnknown:
    case kClientRevoked:
    case kPasswordExpired:
    case kPreauthFailed:
    case kIntegrityFailed: return true;
    default: return false;
  }
}

// Errors that another user's or a newer ticket may cure; createServiceRequest gives up at once on
// others.
bool mayFallBack(krb5_error_code code) {
  return protocolError(code) == kServerUnknown || protocolError(code) == kTicketExpired;
}

// Signed 32-bit difference of two Kerberos times, as the ticket window rule
// compares them (the times may wrap).
int32_t difference(krb5_timestamp a, krb5_timestamp b) {
  // Subtracting as unsigned avoids signed overflow: for a = -2147483648 and b = 2147483647 the
  // result is 1, so a counts as one second later.
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The canonical name of a host, lower-cased; empty for an unknown host.
std::string canonicalHostName(const char* hostName) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return {};
  const hostent* entry = gethostbyname(hostName);
  // The name is copied before WSACleanup, because the host entry belongs to Winsock.
  std::string canonical = entry && entry->h_name ? entry->h_name : "";
  WSACleanup();
  for (char& c : canonical) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return canonical;
}

void copyCacheName(char* target, const std::string& name) {
  // Strictly less, so that the terminating zero fits as well.
  if (name.size() < KerberosClient::kCacheNameSize) {
    std::memcpy(target, name.c_str(), name.size() + 1);
    return;
  }
  // A name that does not fit would name another cache; the client keeps
  // its tickets in memory instead.
  std::strcpy(target, "MEMORY:kbc");
}

OwnedCache resolveCache(krb5_context context, const char* name) {
  OwnedCache cache(context);
  if (krb5_error_code code = krb5_cc_resolve(context, name, cache.receive())) {
    throw KerberosException(code, "while getting ccache");
  }
  return cache;
}

}  // namespace

// ---------------------------------------------------------------------------
// KerberosAuthContext

KerberosAuthContext::KerberosAuthContext() = default;

KerberosAuthContext::~KerberosAuthContext() {
  // free() clears the handle, so after an explicit free there is nothing to do here.
  if (!handle_) return;
  // The caller did not free it; the client whose context made it may be
  // gone, and the handle needs no more of a context than its allocator.
  krb5_context context = nullptr;
  if (krb5_init_context(&context) != 0) return;
  krb5_auth_con_free(context, handle_);
  krb5_free_context(context);
}

// Gives the handle's address, so that the library can store a new context in it. A null behind it
// means none exists.
krb5_auth_context* KerberosAuthContext::getAuthContext() { return &handle_; }

void KerberosAuthContext::free(krb5_context context) {
  if (!handle_) return;
  krb5_auth_con_free(context, handle_);
  // Cleared so that further calls and the destructor do not free it again.
  handle_ = nullptr;
}

// ---------------------------------------------------------------------------
// KerberosClient

char KerberosClient::cache_name[KerberosClient::kCacheNameSize] = {};

// cache_name is static, so constructing a client sets the cache for every client in the process.
KerberosClient::KerberosClient(const char* serviceName) : serviceName_(serviceName ? serviceName : "") {
  copyCacheName(cache_name, privateCacheName("kbc"));
}

// The unnamed char has no use but to select this overload, which differs in the cache's file name.
KerberosClient::KerberosClient(const char* serviceName, char) : serviceName_(serviceName ? serviceName : "") {
  copyCacheName(cache_name, privateCacheName("velmorakrb5_cc_0"));
}

KerberosClient::~KerberosClient() {
  if (context_) krb5_free_context(context_);
}

// A repeated call keeps the existing context. After a failure context_ is null, so requireInit
// goes on refusing the other operations.
void KerberosClient::init() {
  if (context_) return;
  if (krb5_error_code code = krb5_init_context(&context_)) {
    context_ = nullptr;
    throw KerberosException(code, "while initializing krb5");
  }
}

void KerberosClient::requireInit(const char* operation) const {
  if (context_) return;
  throw KerberosException("KerberosClient.init() must be called before KerberosClient.%s()!", operation);
}

bool KerberosClient::tryAuthenticate(const char* unused) {
  requireInit("tryAuthenticate");
  bool valid = false;
  {
    OwnedCache cache = resolveCache(context_, cache_name);
    OwnedPrincipal principal(context_);
    // An unreadable principal, as when the cache does not exist yet, is no error; the search moves
    // on to the other caches.
    if (krb5_cc_get_principal(context_, cache.get(), principal.receive()) == 0) {
      if (krb5_error_code code = krb5_cc_set_flags(context_, cache.get(), KRB5_TC_NOTICKET)) {
        throw KerberosException(code, "while setting KRB5_TC_NOTICKET flag");
      }
      krb5_cc_cursor cursor = nullptr;
      if (krb5_error_code code = krb5_cc_start_seq_get(context_, cache.get(), &cursor)) {
        throw KerberosException(code, "while initiating the cred sequence of ccache");
      }
      for (;;) {
        CredentialContents credentials(context_);
        if (krb5_cc_next_cred(context_, cache.get(), &cursor, credentials.get()) != 0) break;
        // The first initial ticket decides. If it is out of date, the loop still stops and valid
        // stays false, which leads to the other caches.
        if (credentials.get()->ticket_flags & TKT_FLG_INITIAL) {
          valid = validate_times(context_, credentials.get()->times) == 0;
          break;
        }
      }
      krb5_cc_end_seq_get(context_, cache.get(), &cursor);
    }
  }
  // Runs after the block above has ended, so the own cache is not being read while a found ticket
  // replaces its content.
  return valid || copyFirstCredFromOtherCaches(unused);
}

// One slot is enough: the first valid ticket found replaces the own cache's content. False means
// that no source had one.
bool KerberosClient::copyFirstCredFromOtherCaches(const char*) {
  KerberosTicket ticket;
  CredentialCollector collector(context_, cache_name);
  if (collector.collect(&ticket, 1) < 1) return false;
  ticket.storeInto(cache_name);
  return true;
}

krb5_error_code KerberosClient::validate_times(krb5_context context, const krb5_ticket_times& times) {
  krb5_timestamp now = 0;
  if (krb5_error_code code = krb5_timeofday(context, &now)) return code;
  // A start time of 0 means the ticket names none, and it is then valid from its authentication
  // time.
  const krb5_timestamp start = times.starttime != 0 ? times.starttime : times.authtime;
  // Both ends belong to the window and no clock skew is allowed for. With start 100 and end 200, a
  // clock at 99 gives "not yet valid", 100 to 200 pass, and 201 gives "expired".
  if (difference(start, now) > 0) return KRB5KRB_AP_ERR_TKT_NYV;
  if (difference(now, times.endtime) > 0) return KRB5KRB_AP_ERR_TKT_EXPIRED;
  return 0;
}

bool KerberosClient::authenticate(const char* user, const char* password) {
  requireInit("authenticate");
  OwnedPrincipal principal(context_);
  if (krb5_error_code code = krb5_parse_name(context_, user ? user : "", principal.receive())) {
    throw KerberosException(code, "when parsing name %s", user);
  }
  CredentialContents credentials(context_);
  // Without a service name the library asks for a ticket-granting ticket. There is no prompter, so
  // it cannot ask the user for anything, and the start time of 0 means now.
  const krb5_error_code code = krb5_get_init_creds_password(context_, credentials.get(), principal.get(), password,
                                                            nullptr, nullptr, 0, nullptr, nullptr);
  if (code) {
    if (isRejection(code)) return false;
    throw KerberosException(code, "while getting initial credentials (TGT)");
  }
  // The cache is first touched once the KDC has accepted the password, so a refused login leaves
  // the earlier tickets in place.
  OwnedCache cache = resolveCache(context_, cache_name);
  if (krb5_error_code stored = krb5_cc_initialize(context_, cache.get(), principal.get())) {
    throw KerberosException(stored, "when initializing cache");
  }
  if (krb5_error_code stored = krb5_cc_store_cred(context_, cache.get(), credentials.get())) {
    throw KerberosException(stored, "while storing credentials");
  }
  return true;
}

KerberosMessage KerberosClient::createServiceRequest(const char* hostName, KerberosAuthContext& authContext) {
  requireInit("createServiceRequest");
  const std::string host = hostName && *hostName ? canonicalHostName(hostName) : std::string();
  // Null, empty and unresolvable names all end here, which is why strlen below can rely on a real
  // string.
  if (host.empty()) {
    KerberosException unknown("Unknown service hostname: %s", hostName);
    unknown.setErrorCode(KRB5_EAI_NONAME);
    throw unknown;
  }
  // The caller's name as it was given travels as the request's application
  // data.
  krb5_data applicationData{};
  applicationData.data = const_cast<char*>(hostName);
  applicationData.length = static_cast<unsigned int>(std::strlen(hostName));

  // Tickets from the other caches, collected the first time the KDC turns
  // the own ticket down; each one tried replaces the own cache's content.
  std::vector<KerberosTicket> fallbacks(kMaxFallbackTickets);
  // -1 means not collected yet, while 0 means collected and none found; this keeps the search from
  // running again on each refusal.
  int fallbackCount = -1;
  int next = 0;
  for (;;) {
    // Every attempt starts with a new auth context, so nothing of a failed one is carried over.
    authContext.free(context_);
    if (krb5_error_code code = krb5_auth_con_init(context_, authContext.getAuthContext())) {
      throw KerberosException(code, "while initializing authorization context");
    }
    krb5_data request{};
    krb5_error_code code = 0;
    try {
      OwnedCache cache = resolveCache(context_, cache_name);
      // Mutual authentication makes the service prove itself too; checkServiceReply verifies that
      // proof. A ticket for the service is fetched through the cache if it holds none.
      code = krb5_mk_req(context_, authContext.getAuthContext(), AP_OPTS_MUTUAL_REQUIRED, serviceName_.c_str(),
                         host.c_str(), &applicationData, cache.get(), &request);
    } catch (...) {
      // The caller is not left with a half-used auth context when the cache cannot be resolved.
      authContext.free(context_);
      throw;
    }
    if (code == 0) {
      KerberosMessage message(reinterpret_cast<const unsigned char*>(request.data), request.length);
      krb5_free_data_contents(context_, &request);
      return message;
    }
    authContext.free(context_);
    if (!mayFallBack(code)) throw KerberosException(code, "while preparing service request (AP_REQ)");
    // Collected before the first storeInto, and into memory, so the candidates do not depend on
    // what the own cache holds later.
    if (fallbackCount < 0) fallbackCount = CredentialCollector(context_, cache_name).collect(fallbacks.data(), kMaxFallbackTickets);
    // Throws the latest error once the candidates run out. With two of them and a refusal each
    // time, the own ticket, [0] and [1] are tried and the third failure finds next at 2. Ten
    // candidates allow eleven attempts.
    if (next >= fallbackCount) throw KerberosException(code, "while preparing service request (AP_REQ)");
    // The ticket stays in the cache after the call, so a later request starts with the one that
    // worked.
    fallbacks[next++].storeInto(cache_name);
  }
}

void KerberosClient::checkServiceReply(const KerberosMessage& reply, KerberosAuthContext& authContext) {
  requireInit("checkServiceReply");
  // The context must be the one createServiceRequest filled, since it holds the session key and
  // time the reply is checked against. A freed one is refused here.
  if (!*authContext.getAuthContext()) throw KerberosException(EINVAL, "while checking reply");
  static char none = 0;
  krb5_data data{};
  // A reply without data is given a valid address, so the library does not receive a null pointer.
  data.data = reply.Data() ? reinterpret_cast<char*>(const_cast<unsigned char*>(reply.Data())) : &none;
  data.length = reply.Length();
  krb5_ap_rep_enc_part* part = nullptr;
  const krb5_error_code code = krb5_rd_rep(context_, *authContext.getAuthContext(), &data, &part);
  // The decoded part is not needed, as the return code alone tells whether the reply is genuine;
  // it is freed before the possible throw.
  if (part) krb5_free_ap_rep_enc_part(context_, part);
  if (code) throw KerberosException(code, "while checking reply");
}

void KerberosClient::freeKerberosAuthContext(KerberosAuthContext& authContext) {
  requireInit("freeKerberosAuthContext");
  authContext.free(context_);
}

void KerberosClient::clearCache() {
  requireInit("clearCache");
  OwnedCache cache = resolveCache(context_, cache_name);
  OwnedPrincipal principal(context_);
  // A cache without a readable principal is taken as having nothing to clear.
  if (krb5_cc_get_principal(context_, cache.get(), principal.receive()) != 0) return;
  // Initialising with the same principal removes the tickets but keeps the cache and its owner.
  // tryAuthenticate then finds no initial ticket and may copy one from another cache.
  if (krb5_error_code code = krb5_cc_initialize(context_, cache.get(), principal.get())) {
    throw KerberosException(code, "initializing ccache");
  }
}
