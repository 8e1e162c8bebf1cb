// Where the client's tickets live and where else it may find one. On
// Windows the other sources are the logon cache ("MSLSA:") and the list of
// the credentials cache service; the Kerberos library of this build has
// neither, and their counterparts are the user's default cache (filled at
// login or by kinit) and the library's cache collection. This is the one
// place that knows which.
#pragma once

#include <krb5.h>

#include <string>
#include <vector>

namespace kerbauth {

// The name of a cache of the client's own: "FILE:" and `fileName` in the
// user's Kerberos folder (the user's alone; the library makes its cache
// files readable by the user alone), else "MEMORY:" and `fileName`.
std::string privateCacheName(const char* fileName);

// The logon cache, or null when there is none: no such cache, a cache type
// the library does not know, or the client's own cache. Throws a
// KerberosException ("while opening MS LSA ccache") for another failure.
krb5_ccache openLogonCache(krb5_context context, const std::string& ownCacheName);

// The full names ("TYPE:residual") of the user's other caches, in the
// collection's order, without the logon cache.
std::vector<std::string> otherCacheNames(krb5_context context);

// A cache's full name, "TYPE:residual"; empty when it cannot be read.
std::string fullCacheName(krb5_context context, krb5_ccache cache);

}  // namespace kerbauth
