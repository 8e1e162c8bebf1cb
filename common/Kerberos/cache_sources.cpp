/*
 * Names the client's own ticket cache and finds the other caches a ticket may come from. An own
 * cache is a file in a private per-user folder, or lives in memory when that folder cannot be made
 * or has no host path. The library's default cache plays the logon cache, and walking the
 * collection gives the rest. Caches are told apart by the text from fullCacheName, so names to
 * compare must have the same full form.
 */
#include "common/Kerberos/cache_sources.h"

#include "common/Kerberos/kerberos_exception.h"
#include "common/Kerberos/krb5_owned.h"
#include "common/private_attributes.h"
#include "common/product.h"

#include <platform/paths.h>
#include <shlobj.h>

namespace kerbauth {
namespace {

// The folder of the user's caches, its Windows path with a final backslash;
// empty when it cannot be made.
std::u16string privateCacheFolder() {
  WCHAR appData[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData))) return {};
  const std::u16string productFolder = std::u16string(appData) + u"\\" + product::kProductName;
  const int created = SHCreateDirectoryExW(nullptr, productFolder.c_str(), nullptr);
  // A folder that is already there comes back as an error code, so both results count as success.
  if (created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS) return {};
  const std::u16string folder = productFolder + u"\\Kerberos";
  return createPrivateFolder(folder) ? folder + u"\\" : std::u16string();
}

}  // namespace

std::string privateCacheName(const char* fileName) {
  const std::u16string folder = privateCacheFolder();
  // The Kerberos library here is the host's own and opens its files by the
  // host's names.
  const auto hostFolder = folder.empty() ? std::nullopt : platform::hostPath(folder);
  if (!hostFolder) return std::string("MEMORY:") + fileName;
  return "FILE:" + (*hostFolder / fileName).string();
}

krb5_ccache openLogonCache(krb5_context context, const std::string& ownCacheName) {
  OwnedCache cache(context);
  const krb5_error_code code = krb5_cc_default(context, cache.receive());
  // A missing file or unknown type means there is no logon cache; other errors reach the caller as
  // exceptions.
  if (code == KRB5_FCC_NOFILE || code == KRB5_CC_UNKNOWN_TYPE) return nullptr;
  if (code) throw KerberosException(code, "while opening MS LSA ccache");
  // When the default cache is the client's own, it is no second source of tickets.
  if (fullCacheName(context, cache.get()) == ownCacheName) return nullptr;
  return cache.release();
}

std::vector<std::string> otherCacheNames(krb5_context context) {
  std::string logonCache;
  {
    OwnedCache defaultCache(context);
    // On failure logonCache stays empty and excludes nothing below, since empty names are dropped
    // anyway.
    if (krb5_cc_default(context, defaultCache.receive()) == 0) logonCache = fullCacheName(context, defaultCache.get());
  }
  std::vector<std::string> names;
  krb5_cccol_cursor cursor = nullptr;
  if (krb5_error_code code = krb5_cccol_cursor_new(context, &cursor)) {
    throw KerberosException(code, "getting cache info");
  }
  for (;;) {
    OwnedCache cache(context);
    // The end of the collection is a success with a null cache, hence the second test. An error
    // also ends the walk and keeps the names found so far.
    if (krb5_cccol_cursor_next(context, cursor, cache.receive()) != 0 || !cache) break;
    const std::string name = fullCacheName(context, cache.get());
    if (!name.empty() && name != logonCache) names.push_back(name);
  }
  krb5_cccol_cursor_free(context, &cursor);
  return names;
}

std::string fullCacheName(krb5_context context, krb5_ccache cache) {
  char* name = nullptr;
  if (krb5_cc_get_full_name(context, cache, &name) != 0) return {};
  std::string result = name;
  krb5_free_string(context, name);
  return result;
}

}  // namespace kerbauth
