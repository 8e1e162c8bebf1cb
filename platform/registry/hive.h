// One registry hive: a tree of keys with typed values, kept in one SQLite
// file and shared by every process of the machine. Each process has one
// connection per hive, used by all its threads in turn. Key lookups and
// value reads are kept while no process writes the hive, so that repeated
// reads, on any number of threads at once, do not reach the database.
//
// Keys are rows with their parent's id; ids are never reused, so a handle to
// a deleted key stays deleted even when a key of the same name comes back.
// Names are stored as given and found by their upper-cased form.
#pragma once

#include <platform/generation_cache.h>
#include <winerror.h>
#include <wintypes.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "write_generation.h"

namespace platform::registry {

class Database;

using KeyId = int64_t;
inline constexpr KeyId kRootKey = 1;

// The components of a key path, without separators.
using KeyPath = std::vector<std::u16string>;

struct Value {
  DWORD type = 0;
  std::string data;  // the raw bytes, exactly as written
};

struct NamedValue {
  std::u16string name;
  Value value;
};

struct KeyInfo {
  DWORD subKeys = 0;
  DWORD maxSubKeyLength = 0;  // UTF-16 units, no terminator
  DWORD values = 0;
  DWORD maxValueNameLength = 0;  // UTF-16 units, no terminator
  DWORD maxValueSize = 0;        // bytes
  int64_t lastWriteTime = 0;     // FILETIME
};

// Every operation returns a Win32 code: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND
// (a key or value that is not there), ERROR_KEY_DELETED (the key the caller
// holds is gone), ERROR_ACCESS_DENIED (a write to a hive this process may only
// read), ERROR_NO_MORE_ITEMS (an index past the end).
class Hive {
 public:
  // A private hive file is readable by its owner only (a user's hive); the
  // others are readable by all (the machine hive).
  Hive(std::filesystem::path file, bool writable, bool privateFile);
  ~Hive();
  Hive(const Hive&) = delete;
  Hive& operator=(const Hive&) = delete;

  bool writable() const { return writable_; }

  LSTATUS findKey(KeyId from, const KeyPath& path, KeyId* found);
  LSTATUS createKey(KeyId from, const KeyPath& path, KeyId* result, bool* created);
  LSTATUS keyExists(KeyId key);
  // Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some).
  LSTATUS deleteKey(KeyId key);
  // Deletes the key's subkeys and values; the key itself too when `withKey`.
  LSTATUS deleteTree(KeyId key, bool withKey);

  LSTATUS setValue(KeyId key, const std::u16string& name, DWORD type, std::string data);
  LSTATUS getValue(KeyId key, const std::u16string& name, Value* value);
  LSTATUS deleteValue(KeyId key, const std::u16string& name);

  // Subkeys in order of their upper-cased names; values in order of writing.
  LSTATUS subKeyAt(KeyId key, DWORD index, std::u16string* name, int64_t* lastWriteTime);
  LSTATUS valueAt(KeyId key, DWORD index, NamedValue* value);
  LSTATUS info(KeyId key, KeyInfo* info);

  // A mark that moves with every change of the key (values set or deleted,
  // subkeys added or deleted) and, with `subtree`, of the keys below it.
  // ERROR_KEY_DELETED once the key is gone.
  LSTATUS changeMark(KeyId key, bool subtree, int64_t* mark);

  // Moves what the write-ahead log holds into the hive file.
  LSTATUS flush();

  // The value that names the hive's contents while no write is under way
  // in any process (write_generation.h); none during a write.
  std::optional<uint64_t> settledGeneration();

 private:
  // The connection, opened on first use. Null when the hive does not exist
  // yet and this process may only read it: it then reads as an empty hive.
  Database* connection();
  void createSchema();
  std::optional<KeyId> childId(KeyId parent, const std::u16string& name);
  bool exists(KeyId key);
  void touch(KeyId key);

  struct FoundKey {
    LSTATUS status = ERROR_SUCCESS;
    KeyId key = 0;
  };
  struct ReadValue {
    LSTATUS status = ERROR_SUCCESS;
    Value value;
  };
  struct SubKey {
    std::u16string name;
    int64_t lastWriteTime = 0;
  };
  // A key's subkeys or values in their order, read whole once for an
  // enumeration by index (shared: a kept list is handed out, not copied).
  template <typename Entry>
  struct Listing {
    LSTATUS status = ERROR_SUCCESS;
    std::shared_ptr<const std::vector<Entry>> entries;
  };
  // The result kept for the lookup, else `read` run on the database (under
  // the hive's lock) and its result kept when no write came between.
  template <typename Result, typename Read>
  Result cachedRead(GenerationCache<Result>& cache, std::string lookup, Read read);
  LSTATUS findKeyInDatabase(KeyId from, const KeyPath& path, KeyId* found);
  LSTATUS getValueInDatabase(KeyId key, const std::u16string& name, Value* value);
  Listing<SubKey> listSubKeysInDatabase(KeyId key);
  Listing<NamedValue> listValuesInDatabase(KeyId key);

  std::filesystem::path file_;
  bool writable_;
  bool private_;
  std::mutex mutex_;
  std::unique_ptr<Database> db_;
  WriteGeneration generation_;
  GenerationCache<FoundKey> foundKeys_;
  GenerationCache<ReadValue> readValues_;
  GenerationCache<Listing<SubKey>> subKeyLists_;
  GenerationCache<Listing<NamedValue>> valueLists_;
};

// The hive behind a predefined key, or null for a key that has none.
// HKEY_LOCAL_MACHINE (and HKEY_CLASSES_ROOT, which lives in it) is the
// machine hive, writable by root only; HKEY_CURRENT_USER is the hive of the
// process's user, writable by that user.
Hive* hiveForPredefinedKey(HKEY key);

}  // namespace platform::registry
