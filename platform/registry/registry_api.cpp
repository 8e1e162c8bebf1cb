// The registry calls over the hives: handles, the 32-bit view of
// HKEY_LOCAL_MACHINE\SOFTWARE, access rights and the buffer-size protocols.
#include <platform/handles.h>
#include <platform/identity.h>
#include <platform/machine_root.h>
#include <platform/paths.h>
#include <platform/text.h>
#include <winreg.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "change_watches.h"
#include "hive.h"
#include "hive_file.h"
#include "sqlite_db.h"

namespace {

using platform::registry::Hive;
using platform::registry::KeyId;
using platform::registry::KeyPath;
using platform::registry::kRootKey;
using platform::registry::NamedValue;
using platform::registry::Value;

constexpr DWORD kDelete = 0x00010000;
constexpr DWORD kWriteDac = 0x00040000;
constexpr DWORD kWriteOwner = 0x00080000;
constexpr DWORD kMaximumAllowed = 0x02000000;
constexpr DWORD kGenericAll = 0x10000000;
constexpr DWORD kGenericExecute = 0x20000000;
constexpr DWORD kGenericWrite = 0x40000000;
constexpr DWORD kGenericRead = 0x80000000;
// A request with one of these bits counts as a write: RegOpenKeyExW and RegCreateKeyExW answer it
// with ERROR_ACCESS_DENIED on a hive that is not writable. kMaximumAllowed is not among them, so
// on such a hive it still succeeds and grantedAccess turns it into KEY_READ.
constexpr DWORD kWriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | kDelete | kWriteDac | kWriteOwner | kGenericWrite | kGenericAll;

constexpr char16_t kSoftware[] = u"SOFTWARE";
constexpr char16_t kWow64Node[] = u"WOW6432Node";

// Where a key sits, as far as the 32-bit view cares.
enum class Place { MachineRoot, MachineSoftware, Other };

// The object behind an open handle. It keeps the resolved hive and key id rather than a path, and
// the access mask fixed at open time, which selfOf checks on later calls.
struct RegistryKey : platform::KernelObject {
  RegistryKey(Hive* hive, KeyId id, REGSAM access, Place place) : hive(hive), id(id), access(access), place(place) {}
  Hive* hive;
  KeyId id;
  REGSAM access;
  // Kept so that a later open relative to this handle still knows whether WOW6432Node has to be
  // put into the path.
  Place place;
};

// The key a call starts from: an open handle or a predefined key.
struct Base {
  Hive* hive = nullptr;
  // Stays at the root for a predefined key; baseOf changes it only for an open handle.
  KeyId id = kRootKey;
  REGSAM access = 0;
  Place place = Place::Other;
  KeyPath prefix;  // HKEY_CLASSES_ROOT stands for HKEY_LOCAL_MACHINE\SOFTWARE\Classes
};

// Covers 0x80000000 to 0x80000003. A value outside that range, such as 0x80000005, is looked up in
// the handle table like an ordinary handle.
bool isPredefined(HKEY key) {
  const auto value = reinterpret_cast<ULONG_PTR>(key);
  return value >= 0x80000000u && value <= 0x80000003u;
}

LSTATUS baseOf(HKEY key, Base* base) {
  if (isPredefined(key)) {
    base->hive = platform::registry::hiveForPredefinedKey(key);
    if (!base->hive) return ERROR_INVALID_HANDLE;
    // A predefined key carries all the KEY_ rights, so the mask test in selfOf does not refuse it.
    // Whether the hive can be written is tested separately.
    base->access = KEY_ALL_ACCESS;
    base->place = key == HKEY_LOCAL_MACHINE ? Place::MachineRoot : Place::Other;
    // The classes are one key that both views share.
    if (key == HKEY_CLASSES_ROOT) base->prefix = {kSoftware, u"Classes"};
    return ERROR_SUCCESS;
  }
  if (!key) return ERROR_INVALID_HANDLE;
  const auto object = platform::lookupHandleAs<RegistryKey>(key);
  if (!object) return ERROR_INVALID_HANDLE;
  *base = Base{object->hive, object->id, object->access, object->place, {}};
  return ERROR_SUCCESS;
}

// Splits "A\B\C"; a path that starts with a separator is refused, doubled
// and trailing separators are ignored.
LSTATUS splitPath(LPCWSTR text, KeyPath* path) {
  // Null or empty text adds no parts, so the path names the base itself. Parts are appended, so a
  // prefix already in the path stays in front: SOFTWARE, Classes and the text "A\B" give four
  // parts.
  if (!text) return ERROR_SUCCESS;
  if (text[0] == u'\\') return ERROR_BAD_PATHNAME;
  std::u16string_view rest(text);
  while (!rest.empty()) {
    const size_t cut = rest.find(u'\\');
    const auto part = rest.substr(0, cut);
    if (!part.empty()) path->emplace_back(part);
    // The last part has no separator after it. Without this exit, npos + 1 would wrap to 0,
    // nothing would be removed and the loop would not end.
    if (cut == std::u16string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return ERROR_SUCCESS;
}

// Whether a call sees the 32-bit view: a 32-bit program by default, any
// program that asks for it with KEY_WOW64_32KEY.
bool sees32BitView(REGSAM desired) {
  // Asking for both views at once is refused by locate before it calls this, so the order of the
  // two tests does not decide anything.
  if (desired & KEY_WOW64_32KEY) return true;
  if (desired & KEY_WOW64_64KEY) return false;
  return platform::processBitness() == 32;
}

// A path from a base, with the 32-bit view applied: SOFTWARE of the machine
// and everything below it live under SOFTWARE\WOW6432Node for that view.
struct Located {
  Hive* hive = nullptr;
  KeyId base = kRootKey;
  KeyPath path;
  Place place = Place::Other;  // of the key the path names
};

// Turns a key and a subkey text into a hive, a starting id and a path, without checking that the
// key exists; the caller passes the result to findKey or createKey. In the 32-bit view
// "SOFTWARE\Vendor" under HKEY_LOCAL_MACHINE becomes SOFTWARE, WOW6432Node, Vendor.
LSTATUS locate(HKEY key, LPCWSTR subKey, REGSAM desired, Located* out) {
  // KEY_WOW64_RES is the mask of both view flags, so equality means that the caller asked for the
  // 32-bit and the 64-bit view together.
  if ((desired & KEY_WOW64_RES) == KEY_WOW64_RES) return ERROR_INVALID_PARAMETER;
  Base base;
  if (const LSTATUS rc = baseOf(key, &base); rc != ERROR_SUCCESS) return rc;
  // For HKEY_CLASSES_ROOT the path now starts with SOFTWARE, yet neither branch below redirects
  // it, because its place is Other.
  KeyPath path = base.prefix;
  if (const LSTATUS rc = splitPath(subKey, &path); rc != ERROR_SUCCESS) return rc;
  const bool view32 = sees32BitView(desired);
  if (base.place == Place::MachineRoot && !path.empty() && platform::equalsNoCase(path[0], kSoftware)) {
    // A path that already names WOW6432Node is left alone, so the node is not inserted twice. The
    // size test has to come first: SOFTWARE alone has no path[1] to compare.
    if (view32 && (path.size() == 1 || !platform::equalsNoCase(path[1], kWow64Node)))
      path.insert(path.begin() + 1, kWow64Node);
  } else if (base.place == Place::MachineSoftware && view32 && !path.empty() &&
             !platform::equalsNoCase(path[0], kWow64Node)) {
    // The base is SOFTWARE itself, so the node goes in front: "Vendor" becomes WOW6432Node,
    // Vendor.
    path.insert(path.begin(), kWow64Node);
  }
  out->hive = base.hive;
  out->base = base.id;
  out->place = Place::Other;
  // An empty path names the base again, so the new handle must keep its place, or opens from it
  // would lose the redirection.
  if (path.empty()) out->place = base.place;
  // Tested after the redirection on purpose: in the 32-bit view SOFTWARE has grown to two parts by
  // now, so its handle gets Other and paths opened from it are not redirected a second time. Only
  // the unredirected SOFTWARE is marked.
  if (base.place == Place::MachineRoot && path.size() == 1 && platform::equalsNoCase(path[0], kSoftware))
    out->place = Place::MachineSoftware;
  out->path = std::move(path);
  return ERROR_SUCCESS;
}

// Reduces a request to the specific rights a handle stores. The generic bits must be expanded here
// because selfOf compares specific bits: kGenericRead becomes KEY_READ, which contains the
// KEY_QUERY_VALUE that a value query needs.
REGSAM grantedAccess(REGSAM desired, bool writable) {
  REGSAM access = desired & ~(KEY_WOW64_RES | kMaximumAllowed | kGenericAll | kGenericExecute | kGenericWrite |
                              kGenericRead);
  if (desired & kGenericRead) access |= KEY_READ;
  if (desired & kGenericExecute) access |= KEY_EXECUTE;
  if (desired & kGenericWrite) access |= KEY_WRITE;
  if (desired & kGenericAll) access |= KEY_ALL_ACCESS;
  // What "maximum" means depends on the hive alone: all rights when it is writable, reading
  // otherwise.
  if (desired & kMaximumAllowed) access |= writable ? KEY_ALL_ACCESS : KEY_READ;
  return access;
}

// The new object is handed over as a shared pointer and no reference is kept here; baseOf finds it
// again from the handle, and RegCloseKey takes it out of the table.
HKEY newHandle(Hive* hive, KeyId id, REGSAM access, Place place) {
  return reinterpret_cast<HKEY>(platform::insertHandle(std::make_shared<RegistryKey>(hive, id, access, place)));
}

// The key a handle names, checked for the rights an operation needs.
struct Self {
  Hive* hive = nullptr;
  KeyId id = kRootKey;
};

// Used by calls that act on the handle's own key and take no subkey path; the 32-bit view plays no
// part, since it was applied when the handle was opened.
LSTATUS selfOf(HKEY key, REGSAM needed, Self* self) {
  Base base;
  if (const LSTATUS rc = baseOf(key, &base); rc != ERROR_SUCCESS) return rc;
  // All the needed bits must be present, not just one of them. With needed == 0, every key that
  // baseOf resolves passes.
  if ((base.access & needed) != needed) return ERROR_ACCESS_DENIED;
  self->hive = base.hive;
  self->id = base.id;
  if (base.prefix.empty()) return ERROR_SUCCESS;
  // Only HKEY_CLASSES_ROOT has a prefix. Its id is still the hive root at this point, so
  // SOFTWARE\Classes is looked up on each call, and a failed lookup becomes the result of the
  // call.
  return base.hive->findKey(base.id, base.prefix, &self->id);
}

// Turns a storage failure into the registry's own error: a call never throws.
template <typename Call>
LSTATUS guarded(Call&& call) {
  // The order of the handlers matters: SqliteError and std::bad_alloc both derive from
  // std::exception, so with the general handler first they would be reported as
  // ERROR_REGISTRY_CORRUPT.
  try {
    return call();
  } catch (const platform::registry::SqliteError&) {
    return ERROR_REGISTRY_IO_FAILED;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (const std::exception&) {
    return ERROR_REGISTRY_CORRUPT;
  }
}

// The size protocol of the value queries: no buffer asks for the size; a
// buffer too small gets ERROR_MORE_DATA and the size.
LSTATUS answer(DWORD valueType, std::string_view bytes, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  // Set before the size is looked at, so the caller learns the type even when the answer is
  // ERROR_MORE_DATA.
  if (type) *type = valueType;
  // With neither buffer nor size, the call only tells that the value exists and what type it has.
  if (!size) return ERROR_SUCCESS;
  const auto needed = static_cast<DWORD>(bytes.size());
  // A 10-byte value and a 4-byte buffer give *size = 10 and ERROR_MORE_DATA, and no part of the
  // value is copied.
  if (data && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  // The size may be zero, and the pointer of an empty view may be null, which memcpy must not be
  // given.
  if (data && needed) std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

// The types whose bytes the narrow calls convert between UTF-8 and UTF-16; data of other types
// passes through them unchanged.
bool isText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Copies a name with its terminator when it fits the length given in units.
LSTATUS copyName(const std::u16string& name, LPWSTR buffer, LPDWORD length) {
  if (!buffer || !length) return ERROR_INVALID_PARAMETER;
  // The length counts the terminator on the way in but not on the way out: "Run" needs a length of
  // at least 4 and comes back as 3. When the name does not fit, the length is left as it was, so
  // the caller does not learn the size needed.
  if (name.size() + 1 > *length) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.data(), name.size() * sizeof(char16_t));
  buffer[name.size()] = 0;
  *length = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Key classes are not kept (RegCreateKeyExW ignores the one it is given), so queries report an
// empty one. The terminator is written only when the caller's buffer has room for it.
void emptyClass(LPWSTR keyClass, LPDWORD classLength) {
  if (!classLength) return;
  if (keyClass && *classLength > 0) keyClass[0] = 0;
  *classLength = 0;
}

// Splits the 64-bit time into halves: 0x0123456789ABCDEF gives low 0x89ABCDEF and high 0x01234567.
// The cast to unsigned keeps the shift from copying a sign bit.
void putFileTime(int64_t value, PFILETIME time) {
  if (!time) return;
  time->dwLowDateTime = static_cast<DWORD>(value);
  time->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) >> 32);
}

// A null name and an empty one become the same string, which names the key's default value.
std::u16string wideName(LPCWSTR name) { return name ? std::u16string(name) : std::u16string(); }
std::u16string narrowName(LPCSTR name) { return name ? platform::toUtf16(name) : std::u16string(); }

// Narrow text is UTF-8 (the stand-in's ANSI code page); stored text is UTF-16.
std::string narrowTextToStored(std::string_view bytes) {
  // The result holds two bytes for each UTF-16 unit: "Abc" with its terminator comes in as 4 bytes
  // and is stored as 8.
  const std::u16string wide = platform::toUtf16(bytes);
  return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(char16_t));
}

std::string storedTextToNarrow(std::string_view bytes) {
  // The division drops an odd last byte: 5 stored bytes give 2 units, and 4 bytes are copied.
  // Copying also avoids reading the bytes through a pointer that may not be aligned for char16_t.
  std::u16string wide(bytes.size() / sizeof(char16_t), u'\0');
  std::memcpy(wide.data(), bytes.data(), wide.size() * sizeof(char16_t));
  return platform::toUtf8(wide);
}

// The common end of both setters. The name, and any text, must already be UTF-16 here, so that
// wide and narrow callers store the same form.
LSTATUS setValue(HKEY key, const std::u16string& name, DWORD type, std::string bytes) {
  Self self;
  if (const LSTATUS rc = selfOf(key, KEY_SET_VALUE, &self); rc != ERROR_SUCCESS) return rc;
  return self.hive->setValue(self.id, name, type, std::move(bytes));
}

// Fetches the whole value whatever buffer the caller has; the query calls apply the size protocol
// afterwards through answer.
LSTATUS getValue(HKEY key, const std::u16string& name, Value* value) {
  Self self;
  if (const LSTATUS rc = selfOf(key, KEY_QUERY_VALUE, &self); rc != ERROR_SUCCESS) return rc;
  return self.hive->getValue(self.id, name, value);
}

// The backup and restore privileges are an administrator's.
bool holdsBackupRights() {
  // The test is membership of the administrators group by the effective identity; the access mask
  // of the key handle has no part in it.
  const auto groups = platform::groupSidsOf(platform::effectiveIdentity());
  return std::find(groups.begin(), groups.end(), platform::wellknown::administrators()) != groups.end();
}

// What a save or a restore starts from: the host file of its Windows path,
// the key, and the caller's right to back keys up and restore them.
LSTATUS hiveFileCall(HKEY key, LPCWSTR file, std::filesystem::path* host, Self* self) {
  // The checks run in a fixed order: file path, key, then rights. A caller who lacks the rights
  // but also gives a bad path therefore sees the path error.
  if (!file || !*file) return ERROR_INVALID_PARAMETER;
  unsigned long error = 0;
  auto path = platform::hostPath(file, &error);
  // The fallback matters: returning an error of 0 would read as ERROR_SUCCESS although no path was
  // found.
  if (!path) return error ? static_cast<LSTATUS>(error) : ERROR_PATH_NOT_FOUND;
  *host = std::move(*path);
  if (const LSTATUS rc = selfOf(key, 0, self); rc != ERROR_SUCCESS) return rc;
  return holdsBackupRights() ? ERROR_SUCCESS : ERROR_PRIVILEGE_NOT_HELD;
}

}  // namespace

LSTATUS RegSaveKeyW(HKEY key, LPCWSTR file, const _SECURITY_ATTRIBUTES* /*security*/) {
  return guarded([&]() -> LSTATUS {
    std::filesystem::path host;
    Self self;
    if (const LSTATUS rc = hiveFileCall(key, file, &host, &self); rc != ERROR_SUCCESS) return rc;
    return platform::registry::saveKeyToFile(*self.hive, self.id, host);
  });
}

LSTATUS RegRestoreKeyW(HKEY key, LPCWSTR file, DWORD /*flags*/) {
  return guarded([&]() -> LSTATUS {
    std::filesystem::path host;
    Self self;
    if (const LSTATUS rc = hiveFileCall(key, file, &host, &self); rc != ERROR_SUCCESS) return rc;
    // Restoring changes the hive, so it needs a writable one, while RegSaveKeyW also works on a
    // hive that can only be read.
    if (!self.hive->writable()) return ERROR_ACCESS_DENIED;
    return platform::registry::restoreKeyFromFile(*self.hive, self.id, host);
  });
}

// Opens an existing key and never creates one. The result is set to null before the lookup, so a
// later failure does not leave an old handle value with the caller. The rights of the new handle
// come from the request, not from the parent handle.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD /*options*/, REGSAM desired, HKEY* result) {
  return guarded([&]() -> LSTATUS {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Located where;
    if (const LSTATUS rc = locate(key, subKey, desired, &where); rc != ERROR_SUCCESS) return rc;
    KeyId id = 0;
    if (const LSTATUS rc = where.hive->findKey(where.base, where.path, &id); rc != ERROR_SUCCESS) return rc;
    // Tested after the lookup, so a missing key is reported with the error of findKey even when
    // write access was asked for.
    if ((desired & kWriteRights) && !where.hive->writable()) return ERROR_ACCESS_DENIED;
    *result = newHandle(where.hive, id, grantedAccess(desired, where.hive->writable()), where.place);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, HKEY* result) {
  // Null means the base key itself and is passed on as null, since there is no text to convert.
  if (!subKey) return RegOpenKeyExW(key, nullptr, options, desired, result);
  const std::u16string wide = platform::toUtf16(subKey);
  return RegOpenKeyExW(key, wide.c_str(), options, desired, result);
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR /*keyClass*/, DWORD options,
                        REGSAM desired, const _SECURITY_ATTRIBUTES* /*security*/, HKEY* result,
                        LPDWORD disposition) {
  return guarded([&]() -> LSTATUS {
    // A null subkey is refused here, while RegOpenKeyExW takes it as the base key.
    if (!result || !subKey || reserved != 0) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // Every key is kept on disk: the stand-in has no volatile keys.
    if (options != REG_OPTION_NON_VOLATILE) return ERROR_INVALID_PARAMETER;
    Located where;
    if (const LSTATUS rc = locate(key, subKey, desired, &where); rc != ERROR_SUCCESS) return rc;
    KeyId id = 0;
    bool created = false;
    if (where.hive->writable()) {
      // The same call serves new and existing keys; the created flag tells them apart and later
      // decides the disposition.
      if (const LSTATUS rc = where.hive->createKey(where.base, where.path, &id, &created); rc != ERROR_SUCCESS)
        return rc;
    } else {
      // A reader may open an existing key this way, never make one.
      const LSTATUS rc = where.hive->findKey(where.base, where.path, &id);
      // A missing key would have to be made, so it is reported as denied rather than not found. An
      // existing key is denied only when write rights were asked for; with KEY_READ it opens as
      // REG_OPENED_EXISTING_KEY.
      if (rc == ERROR_FILE_NOT_FOUND || (rc == ERROR_SUCCESS && (desired & kWriteRights))) return ERROR_ACCESS_DENIED;
      if (rc != ERROR_SUCCESS) return rc;
    }
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = newHandle(where.hive, id, grantedAccess(desired, where.hive->writable()), where.place);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCloseKey(HKEY key) {
  // Predefined keys have no entry in the handle table, so closing one succeeds and changes
  // nothing.
  if (isPredefined(key)) return ERROR_SUCCESS;
  // Only a handle that resolves to a RegistryKey may be removed here.
  if (!key || !platform::lookupHandleAs<RegistryKey>(key)) return ERROR_INVALID_HANDLE;
  return platform::removeHandle(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD notifyFilter, HANDLE event, BOOL asynchronous) {
  return guarded([&]() -> LSTATUS {
    constexpr DWORD kKnownFilters = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES |
                                    REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY |
                                    REG_NOTIFY_THREAD_AGNOSTIC;
    // REG_NOTIFY_THREAD_AGNOSTIC is a modifier, not a kind of change, so a filter of 0 or of that
    // bit alone is refused. An asynchronous call without an event would have no way to signal its
    // caller.
    if ((notifyFilter & ~kKnownFilters) || !(notifyFilter & ~REG_NOTIFY_THREAD_AGNOSTIC) || (asynchronous && !event))
      return ERROR_INVALID_PARAMETER;
    Self self;
    if (const LSTATUS rc = selfOf(key, KEY_NOTIFY, &self); rc != ERROR_SUCCESS) return rc;
    // A predefined key never closes.
    static const auto predefined = std::make_shared<int>(0);
    // A weak pointer, so the watch does not keep the key object alive and can tell when it is
    // gone. The static object stands in for a predefined key and does not expire while the program
    // runs.
    std::weak_ptr<const void> keyObject = predefined;
    if (!isPredefined(key)) keyObject = platform::lookupHandleAs<RegistryKey>(key);
    platform::registry::ChangeWatch watch{self.hive, self.id, watchSubtree != FALSE, 0, keyObject};
    // The mark is taken before the watch is armed or the wait begins, so it reflects the state at
    // the time of the call.
    if (const LSTATUS rc = self.hive->changeMark(self.id, watch.subtree, &watch.mark); rc != ERROR_SUCCESS) return rc;
    return asynchronous ? platform::registry::armChangeWatch(watch, event) : platform::registry::waitForChange(watch);
  });
}

LSTATUS RegFlushKey(HKEY key) {
  return guarded([&]() -> LSTATUS {
    Self self;
    if (const LSTATUS rc = selfOf(key, 0, &self); rc != ERROR_SUCCESS) return rc;
    return self.hive->flush();
  });
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD /*reserved*/, DWORD type, const BYTE* data, DWORD size) {
  return guarded([&]() -> LSTATUS {
    // Null data is accepted only with size 0 and then stores an empty value. Other data is kept
    // byte for byte; no terminator is added.
    if (!data && size) return ERROR_NOACCESS;
    std::string bytes(reinterpret_cast<const char*>(data), data ? size : 0);
    return setValue(key, wideName(valueName), type, std::move(bytes));
  });
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD /*reserved*/, DWORD type, const BYTE* data, DWORD size) {
  return guarded([&]() -> LSTATUS {
    if (!data && size) return ERROR_NOACCESS;
    std::string_view given(reinterpret_cast<const char*>(data), data ? size : 0);
    // Text is converted exactly as given: its terminator only when counted.
    std::string bytes = isText(type) ? narrowTextToStored(given) : std::string(given);
    return setValue(key, narrowName(valueName), type, std::move(bytes));
  });
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD /*reserved*/, LPDWORD type, LPBYTE data,
                         LPDWORD size) {
  return guarded([&]() -> LSTATUS {
    // Checked ahead of the lookup, so this mistake is reported even when the value does not exist.
    if (data && !size) return ERROR_INVALID_PARAMETER;
    Value value;
    if (const LSTATUS rc = getValue(key, wideName(valueName), &value); rc != ERROR_SUCCESS) return rc;
    return answer(value.type, value.data, type, data, size);
  });
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD /*reserved*/, LPDWORD type, LPBYTE data,
                         LPDWORD size) {
  return guarded([&]() -> LSTATUS {
    if (data && !size) return ERROR_INVALID_PARAMETER;
    Value value;
    if (const LSTATUS rc = getValue(key, narrowName(valueName), &value); rc != ERROR_SUCCESS) return rc;
    // Converted before the size protocol runs, so sizes count narrow bytes: "Abc" stored as 8
    // bytes with its terminator is reported as 4.
    if (isText(value.type)) value.data = storedTextToNarrow(value.data);
    return answer(value.type, value.data, type, data, size);
  });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  return guarded([&]() -> LSTATUS {
    Self self;
    // Deleting a value needs the same right as writing one.
    if (const LSTATUS rc = selfOf(key, KEY_SET_VALUE, &self); rc != ERROR_SUCCESS) return rc;
    return self.hive->deleteValue(self.id, wideName(valueName));
  });
}

LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM desired, DWORD /*reserved*/) {
  return guarded([&]() -> LSTATUS {
    if (!subKey) return ERROR_INVALID_PARAMETER;
    Located where;
    // The desired mask is used here only to choose the view in which the path is resolved.
    if (const LSTATUS rc = locate(key, subKey, desired, &where); rc != ERROR_SUCCESS) return rc;
    KeyId id = 0;
    if (const LSTATUS rc = where.hive->findKey(where.base, where.path, &id); rc != ERROR_SUCCESS) return rc;
    return where.hive->deleteKey(id);
  });
}

// With no view flag given, the bitness of the process decides the view.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) { return RegDeleteKeyExW(key, subKey, 0, 0); }

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
  return guarded([&]() -> LSTATUS {
    // Without a subkey the target is the handle's own key, which is emptied but kept; a named
    // subkey is deleted together with its contents. The flag given to deleteTree carries that
    // difference.
    if (!subKey || !*subKey) {
      Self self;
      if (const LSTATUS rc = selfOf(key, 0, &self); rc != ERROR_SUCCESS) return rc;
      return self.hive->deleteTree(self.id, false);
    }
    Located where;
    if (const LSTATUS rc = locate(key, subKey, 0, &where); rc != ERROR_SUCCESS) return rc;
    KeyId id = 0;
    if (const LSTATUS rc = where.hive->findKey(where.base, where.path, &id); rc != ERROR_SUCCESS) return rc;
    return where.hive->deleteTree(id, true);
  });
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD /*reserved*/,
                      LPWSTR keyClass, LPDWORD classLength, PFILETIME lastWriteTime) {
  return guarded([&]() -> LSTATUS {
    if (!name || !nameLength) return ERROR_INVALID_PARAMETER;
    Self self;
    if (const LSTATUS rc = selfOf(key, KEY_ENUMERATE_SUB_KEYS, &self); rc != ERROR_SUCCESS) return rc;
    std::u16string found;
    int64_t written = 0;
    // No cursor is kept between calls: the index is resolved afresh each time, so keys added or
    // removed during a loop can shift what an index means.
    if (const LSTATUS rc = self.hive->subKeyAt(self.id, index, &found, &written); rc != ERROR_SUCCESS) return rc;
    // The name goes first; if it does not fit, the class and time outputs stay untouched.
    if (const LSTATUS rc = copyName(found, name, nameLength); rc != ERROR_SUCCESS) return rc;
    emptyClass(keyClass, classLength);
    putFileTime(written, lastWriteTime);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLength, LPDWORD /*reserved*/,
                      LPDWORD type, LPBYTE data, LPDWORD size) {
  return guarded([&]() -> LSTATUS {
    if (data && !size) return ERROR_INVALID_PARAMETER;
    Self self;
    if (const LSTATUS rc = selfOf(key, KEY_QUERY_VALUE, &self); rc != ERROR_SUCCESS) return rc;
    NamedValue found;
    if (const LSTATUS rc = self.hive->valueAt(self.id, index, &found); rc != ERROR_SUCCESS) return rc;
    // The name is copied before the data is sized, so on ERROR_MORE_DATA for the data the name
    // length has already been overwritten. A caller that retries must set it again: "Run" leaves
    // 3, but needs 4.
    if (const LSTATUS rc = copyName(found.name, valueName, valueNameLength); rc != ERROR_SUCCESS) return rc;
    return answer(found.value.type, found.value.data, type, data, size);
  });
}

LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classLength, LPDWORD /*reserved*/, LPDWORD subKeys,
                         LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                         LPDWORD maxValueNameLength, LPDWORD maxValueLength, LPDWORD securityDescriptorSize,
                         PFILETIME lastWriteTime) {
  return guarded([&]() -> LSTATUS {
    Self self;
    if (const LSTATUS rc = selfOf(key, KEY_QUERY_VALUE, &self); rc != ERROR_SUCCESS) return rc;
    platform::registry::KeyInfo info;
    if (const LSTATUS rc = self.hive->info(self.id, &info); rc != ERROR_SUCCESS) return rc;
    emptyClass(keyClass, classLength);
    // Every output is optional, and a null pointer skips that figure.
    if (subKeys) *subKeys = info.subKeys;
    if (maxSubKeyLength) *maxSubKeyLength = info.maxSubKeyLength;
    if (maxClassLength) *maxClassLength = 0;
    if (values) *values = info.values;
    if (maxValueNameLength) *maxValueNameLength = info.maxValueNameLength;
    if (maxValueLength) *maxValueLength = info.maxValueSize;
    if (securityDescriptorSize) *securityDescriptorSize = 0;
    putFileTime(info.lastWriteTime, lastWriteTime);
    return ERROR_SUCCESS;
  });
}
