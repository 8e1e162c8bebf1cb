/*
 * Searches the user's other caches for usable tickets and copies them into slots the caller
 * provides. collect passes the logon cache and then the collection's caches to scan, which tests
 * each credential with qualifies and has take fill the next free slot. A filled slot owns its
 * principal and credential, and storeInto later writes them over a named cache. The slots keep the
 * collector's context for freeing, so that context must outlive them.
 */
#include "common/Kerberos/credential_collector.h"

#include "common/Kerberos/cache_sources.h"
#include "common/Kerberos/kerberos_client.h"
#include "common/Kerberos/kerberos_exception.h"
#include "common/Kerberos/krb5_owned.h"

#include <cctype>
#include <string_view>

namespace kerbauth {
namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // tolower is undefined for negative values, so a char is made unsigned first.
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

}  // namespace

KerberosTicket::~KerberosTicket() { release(); }

// The pointers are cleared after freeing, so a second call, such as the destructor's after hold,
// frees nothing twice.
void KerberosTicket::release() {
  if (!context_) return;
  if (principal_) krb5_free_principal(context_, principal_);
  if (credentials_) krb5_free_creds(context_, credentials_);
  principal_ = nullptr;
  credentials_ = nullptr;
}

void KerberosTicket::hold(krb5_context context, krb5_principal principal, krb5_creds* credentials) {
  // The old contents go first, while context_ is still the context that made them.
  release();
  context_ = context;
  principal_ = principal;
  credentials_ = credentials;
}

// Needs a filled slot, because the context and both pointers come from it.
void KerberosTicket::storeInto(const char* cacheName) const {
  OwnedCache cache(context_);
  if (krb5_error_code code = krb5_cc_resolve(context_, cacheName, cache.receive())) {
    throw KerberosException(code, "while getting ccache");
  }
  // Initialising empties the cache and sets its principal, so it must come before the store;
  // earlier tickets in that cache are lost.
  if (krb5_error_code code = krb5_cc_initialize(context_, cache.get(), principal_)) {
    throw KerberosException(code, "when initializing ccache");
  }
  if (krb5_error_code code = krb5_cc_store_cred(context_, cache.get(), credentials_)) {
    throw KerberosException(code, "while copying credentials to ccache");
  }
}

CredentialCollector::CredentialCollector(krb5_context context, const char* ownCacheName)
    : context_(context), ownCacheName_(ownCacheName) {}

int CredentialCollector::collect(KerberosTicket* slots, int maximum) {
  int count = 0;
  {
    OwnedCache logon(context_, openLogonCache(context_, ownCacheName_));
    if (logon) count = scan(logon.get(), count, slots, maximum);
    // With a maximum of 1 and a hit in the logon cache, the search ends here and the collection is
    // not listed.
    if (count >= maximum) return count;
  }
  // Every cache is visited, also once the slots are full; the scans then
  // take nothing.
  for (const std::string& name : otherCacheNames(context_)) {
    OwnedCache cache(context_);
    if (krb5_error_code code = krb5_cc_resolve(context_, name.c_str(), cache.receive())) {
      throw KerberosException(code, "resolving cache '%s'", name.c_str());
    }
    if (fullCacheName(context_, cache.get()) != ownCacheName_) count = scan(cache.get(), count, slots, maximum);
  }
  return count;
}

// count is the running total over all caches: if it comes in as 2, the next ticket goes to
// slots[2] and the result is 3. A cache whose file does not exist leaves it unchanged.
int CredentialCollector::scan(krb5_ccache cache, int count, KerberosTicket* slots, int maximum) {
  krb5_error_code code = krb5_cc_set_flags(context_, cache, KRB5_TC_NOTICKET);
  if (code == KRB5_FCC_NOFILE) return count;
  if (code) throw KerberosException(code, "while setting KRB5_TC_NOTICKET flag");
  krb5_cc_cursor cursor = nullptr;
  code = krb5_cc_start_seq_get(context_, cache, &cursor);
  if (code == KRB5_CC_NOTFOUND || code == KRB5_FCC_NOFILE) return count;
  if (code) throw KerberosException(code, "while initiating the cred sequence of the ccache");
  try {
    for (;;) {
      CredentialContents credentials(context_);
      // Any non-zero code ends the walk, be it the end of the cache or a read error; tickets
      // already taken are kept.
      if (krb5_cc_next_cred(context_, cache, &cursor, credentials.get()) != 0) break;
      // The order of the tests matters: the count test keeps slots[count] inside the array, and
      // take runs just for credentials that qualify. A false from take leaves the slot free for
      // the next one.
      if (count < maximum && qualifies(*credentials.get()) && take(cache, *credentials.get(), slots[count])) ++count;
    }
  } catch (...) {
    // The cursor is ended here too, since qualifies and take may throw in the middle of the walk.
    krb5_cc_end_seq_get(context_, cache, &cursor);
    throw;
  }
  krb5_cc_end_seq_get(context_, cache, &cursor);
  if (krb5_error_code cleared = krb5_cc_set_flags(context_, cache, 0)) {
    throw KerberosException(cleared, "while clearing flags");
  }
  return count;
}

// An initial ticket, or a ticket-granting ticket ("krbtgt/", in any case)
// that a logon cache may hold without the initial flag.
bool CredentialCollector::qualifies(const krb5_creds& credentials) const {
  if (credentials.ticket_flags & TKT_FLG_INITIAL) return true;
  OwnedName server(context_);
  if (krb5_error_code code = krb5_unparse_name(context_, credentials.server, server.receive())) {
    throw KerberosException(code, "while unparsing server name in MS LSA ccache");
  }
  return startsWithNoCase(server.get(), "krbtgt/");
}

bool CredentialCollector::take(krb5_ccache cache, krb5_creds& credentials, KerberosTicket& slot) {
  // A ticket outside its time window is passed over without an error, so the scan goes on to the
  // next.
  if (KerberosClient::validate_times(context_, credentials.times) != 0) return false;
  OwnedPrincipal principal(context_);
  if (krb5_error_code code = krb5_cc_get_principal(context_, cache, principal.receive())) {
    throw KerberosException(code, "while obtaining principal");
  }
  // Marked initial, so that the client's next look at its own cache takes
  // a "krbtgt/" ticket copied this way.
  credentials.ticket_flags |= TKT_FLG_INITIAL;
  // The copy is made after the flag is set and so carries it; the source cache itself is not
  // written.
  OwnedCredentials copy(context_);
  if (krb5_error_code code = krb5_copy_creds(context_, &credentials, copy.receive())) {
    throw KerberosException(code, "while copying credentials");
  }
  // Both are released to the slot after every call that can fail, so an exception leaves the slot
  // as it was.
  slot.hold(context_, principal.release(), copy.release());
  return true;
}

}  // namespace kerbauth
