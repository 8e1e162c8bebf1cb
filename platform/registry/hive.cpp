#include "hive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <platform/machine_root.h>
#include <platform/registry_generation.h>
#include <platform/text.h>
#include <winreg.h>

#include "../system_identity/machine_values.h"
#include "sqlite_db.h"

namespace platform::registry {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  written INTEGER NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX IF NOT EXISTS keys_by_name ON keys(parent, fold);
CREATE TABLE IF NOT EXISTS vals(
  key INTEGER NOT NULL,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS vals_by_name ON vals(key, fold);
INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(1, 0, '', '');
)sql";

// Keys and values are found by this form of their name.
std::string folded(const std::u16string& name) { return toUtf8(upcase(name)); }

int64_t fileTimeNow() {
  constexpr int64_t kUnixEpochAsFileTime = 116444736000000000;
  const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
  return kUnixEpochAsFileTime + std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count() / 100;
}

DWORD units(const std::string& utf8) { return static_cast<DWORD>(toUtf16(utf8).size()); }

// The key a cached read is found by: the key's id and the folded names.
std::string lookupOf(KeyId key, const std::vector<std::u16string>& names) {
  std::string lookup(reinterpret_cast<const char*>(&key), sizeof key);
  for (const auto& name : names) lookup += folded(name) + '\\';
  return lookup;
}

// A hive file readable by all and written by its owner only; a user's own
// hive is private to that user.
void createHiveFile(const std::filesystem::path& file, mode_t mode) {
  const int fd = ::open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, mode);
  if (fd >= 0) ::close(fd);
}

}  // namespace

Hive::Hive(std::filesystem::path file, bool writable, bool privateFile)
    : file_(std::move(file)), writable_(writable), private_(privateFile) {}

Hive::~Hive() = default;

Database* Hive::connection() {
  if (db_) return db_.get();
  const bool present = std::filesystem::exists(file_);
  if (!present && !writable_) return nullptr;
  if (!present) createHiveFile(file_, private_ ? 0600 : 0644);
  auto db = std::make_unique<Database>(file_, writable_, writable_);
  generation_.map(file_, writable_, private_);
  if (writable_) {
    db->exec("PRAGMA journal_mode=WAL");
    // A commit reaches the log without waiting for the disk; the log is
    // synced at checkpoints, so a power loss may lose the latest writes but
    // never corrupts the hive.
    db->exec("PRAGMA synchronous=NORMAL");
    // Keep the log after the last connection closes, so that processes that
    // may only read the hive can still open it.
    int persist = 1;
    sqlite3_file_control(db->handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    db_ = std::move(db);
    createSchema();
  } else {
    db_ = std::move(db);
  }
  return db_.get();
}

void Hive::createSchema() {
  CountedWrite counted(generation_);
  WriteTransaction transaction(*db_);
  db_->exec(kSchema);
  transaction.commit();
}

std::optional<KeyId> Hive::childId(KeyId parent, const std::u16string& name) {
  auto q = db_->query("SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
  q.bind(1, parent).bind(2, folded(name));
  if (!q.step()) return std::nullopt;
  return q.integer(0);
}

bool Hive::exists(KeyId key) {
  if (key == kRootKey) return true;
  auto q = db_->query("SELECT 1 FROM keys WHERE id = ?1");
  q.bind(1, key);
  return q.step();
}

// The stamp always moves forward, so that a change is seen even when the
// clock stands still or goes back.
void Hive::touch(KeyId key) {
  db_->query("UPDATE keys SET written = max(?2, written + 1) WHERE id = ?1").bind(1, key).bind(2, fileTimeNow()).run();
}

template <typename Result, typename Read>
Result Hive::cachedRead(GenerationCache<Result>& cache, std::string lookup, Read read) {
  if (const auto generation = generation_.settled())
    if (auto kept = cache.find(*generation, lookup)) return *std::move(kept);
  std::lock_guard lock(mutex_);
  connection();
  const auto before = generation_.settled();
  Result result = read();
  if (before && before == generation_.settled()) cache.keep(*before, std::move(lookup), result);
  return result;
}

LSTATUS Hive::findKey(KeyId from, const KeyPath& path, KeyId* found) {
  const FoundKey result = cachedRead(foundKeys_, lookupOf(from, path), [&] {
    FoundKey read;
    read.status = findKeyInDatabase(from, path, &read.key);
    return read;
  });
  if (result.status == ERROR_SUCCESS) *found = result.key;
  return result.status;
}

LSTATUS Hive::findKeyInDatabase(KeyId from, const KeyPath& path, KeyId* found) {
  if (!connection()) return from == kRootKey ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  KeyId current = from;
  for (const auto& name : path) {
    const auto child = childId(current, name);
    if (!child) return current == from && !exists(from) ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
    current = *child;
  }
  if (path.empty() && !exists(from)) return ERROR_KEY_DELETED;
  *found = current;
  return ERROR_SUCCESS;
}

LSTATUS Hive::createKey(KeyId from, const KeyPath& path, KeyId* result, bool* created) {
  std::lock_guard lock(mutex_);
  if (!writable_) return ERROR_ACCESS_DENIED;
  if (!connection()) return ERROR_REGISTRY_IO_FAILED;
  // Counted only once something is to change: opening existing keys for
  // writing keeps what other readers hold.
  std::optional<CountedWrite> counted;
  WriteTransaction transaction(*db_);
  if (!exists(from)) return ERROR_KEY_DELETED;
  KeyId current = from;
  *created = false;
  for (const auto& name : path) {
    if (const auto child = childId(current, name)) {
      current = *child;
      *created = false;
      continue;
    }
    if (!counted) counted.emplace(generation_);
    const int64_t now = fileTimeNow();
    auto insert = db_->query("INSERT INTO keys(parent, name, fold, written) VALUES(?1, ?2, ?3, ?4)");
    insert.bind(1, current).bind(2, toUtf8(name)).bind(3, folded(name)).bind(4, now).run();
    touch(current);
    current = sqlite3_last_insert_rowid(db_->handle());
    *created = true;
  }
  transaction.commit();
  *result = current;
  return ERROR_SUCCESS;
}

LSTATUS Hive::keyExists(KeyId key) {
  std::lock_guard lock(mutex_);
  if (!connection()) return ERROR_KEY_DELETED;
  return exists(key) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

LSTATUS Hive::deleteKey(KeyId key) {
  std::lock_guard lock(mutex_);
  if (!writable_ || key == kRootKey) return ERROR_ACCESS_DENIED;
  if (!connection()) return ERROR_REGISTRY_IO_FAILED;
  CountedWrite counted(generation_);
  WriteTransaction transaction(*db_);
  auto parent = db_->query("SELECT parent FROM keys WHERE id = ?1");
  if (!parent.bind(1, key).step()) return ERROR_KEY_DELETED;
  const KeyId parentId = parent.integer(0);
  if (db_->query("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1").bind(1, key).step()) return ERROR_ACCESS_DENIED;
  db_->query("DELETE FROM vals WHERE key = ?1").bind(1, key).run();
  db_->query("DELETE FROM keys WHERE id = ?1").bind(1, key).run();
  touch(parentId);
  transaction.commit();
  return ERROR_SUCCESS;
}

LSTATUS Hive::deleteTree(KeyId key, bool withKey) {
  std::lock_guard lock(mutex_);
  if (!writable_ || (withKey && key == kRootKey)) return ERROR_ACCESS_DENIED;
  if (!connection()) return ERROR_REGISTRY_IO_FAILED;
  CountedWrite counted(generation_);
  WriteTransaction transaction(*db_);
  if (!exists(key)) return ERROR_KEY_DELETED;
  KeyId parentId = 0;
  if (withKey) {
    auto parent = db_->query("SELECT parent FROM keys WHERE id = ?1");
    parent.bind(1, key).step();
    parentId = parent.integer(0);
  }
  db_->query(
         "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN tree ON k.parent = tree.id) "
         "DELETE FROM vals WHERE key IN tree")
      .bind(1, key)
      .run();
  db_->query(
         "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN tree ON k.parent = tree.id) "
         "DELETE FROM keys WHERE id IN tree AND (id <> ?1 OR ?2)")
      .bind(1, key)
      .bind(2, withKey ? 1 : 0)
      .run();
  touch(withKey ? parentId : key);
  transaction.commit();
  return ERROR_SUCCESS;
}

LSTATUS Hive::setValue(KeyId key, const std::u16string& name, DWORD type, std::string data) {
  std::lock_guard lock(mutex_);
  if (!writable_) return ERROR_ACCESS_DENIED;
  if (!connection()) return ERROR_REGISTRY_IO_FAILED;
  CountedWrite counted(generation_);
  WriteTransaction transaction(*db_);
  if (!exists(key)) return ERROR_KEY_DELETED;
  // An existing value keeps its place and the spelling of its name.
  db_->query(
         "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
         "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data")
      .bind(1, key)
      .bind(2, toUtf8(name))
      .bind(3, folded(name))
      .bind(4, type)
      .bindBlob(5, data.data(), data.size())
      .run();
  touch(key);
  transaction.commit();
  return ERROR_SUCCESS;
}

LSTATUS Hive::getValue(KeyId key, const std::u16string& name, Value* value) {
  ReadValue result = cachedRead(readValues_, lookupOf(key, {name}), [&] {
    ReadValue read;
    read.status = getValueInDatabase(key, name, &read.value);
    return read;
  });
  if (result.status == ERROR_SUCCESS) *value = std::move(result.value);
  return result.status;
}

LSTATUS Hive::getValueInDatabase(KeyId key, const std::u16string& name, Value* value) {
  if (!connection()) return key == kRootKey ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  auto q = db_->query("SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
  if (!q.bind(1, key).bind(2, folded(name)).step()) return exists(key) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  value->type = static_cast<DWORD>(q.integer(0));
  value->data = q.blob(1);
  return ERROR_SUCCESS;
}

LSTATUS Hive::deleteValue(KeyId key, const std::u16string& name) {
  std::lock_guard lock(mutex_);
  if (!writable_) return ERROR_ACCESS_DENIED;
  if (!connection()) return ERROR_REGISTRY_IO_FAILED;
  CountedWrite counted(generation_);
  WriteTransaction transaction(*db_);
  if (!exists(key)) return ERROR_KEY_DELETED;
  db_->query("DELETE FROM vals WHERE key = ?1 AND fold = ?2").bind(1, key).bind(2, folded(name)).run();
  if (sqlite3_changes(db_->handle()) == 0) return ERROR_FILE_NOT_FOUND;
  touch(key);
  transaction.commit();
  return ERROR_SUCCESS;
}

// An enumeration asks for one index at a time; the list is read whole at
// its first index and kept while no write comes, so that listing n subkeys
// costs one query, not n queries that each skip the ones before.
LSTATUS Hive::subKeyAt(KeyId key, DWORD index, std::u16string* name, int64_t* lastWriteTime) {
  const auto list = cachedRead(subKeyLists_, lookupOf(key, {}), [&] { return listSubKeysInDatabase(key); });
  if (list.status != ERROR_SUCCESS) return list.status;
  if (index >= list.entries->size()) return ERROR_NO_MORE_ITEMS;
  const SubKey& found = (*list.entries)[index];
  *name = found.name;
  if (lastWriteTime) *lastWriteTime = found.lastWriteTime;
  return ERROR_SUCCESS;
}

Hive::Listing<Hive::SubKey> Hive::listSubKeysInDatabase(KeyId key) {
  auto entries = std::make_shared<std::vector<SubKey>>();
  if (!connection()) return {key == kRootKey ? LSTATUS{ERROR_SUCCESS} : LSTATUS{ERROR_KEY_DELETED}, entries};
  auto q = db_->query("SELECT name, written FROM keys WHERE parent = ?1 ORDER BY fold");
  for (q.bind(1, key); q.step();) entries->push_back({toUtf16(q.text(0)), q.integer(1)});
  if (entries->empty() && !exists(key)) return {ERROR_KEY_DELETED, entries};
  return {ERROR_SUCCESS, entries};
}

LSTATUS Hive::valueAt(KeyId key, DWORD index, NamedValue* value) {
  const auto list = cachedRead(valueLists_, lookupOf(key, {}), [&] { return listValuesInDatabase(key); });
  if (list.status != ERROR_SUCCESS) return list.status;
  if (index >= list.entries->size()) return ERROR_NO_MORE_ITEMS;
  *value = (*list.entries)[index];
  return ERROR_SUCCESS;
}

Hive::Listing<NamedValue> Hive::listValuesInDatabase(KeyId key) {
  auto entries = std::make_shared<std::vector<NamedValue>>();
  if (!connection()) return {key == kRootKey ? LSTATUS{ERROR_SUCCESS} : LSTATUS{ERROR_KEY_DELETED}, entries};
  auto q = db_->query("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid");
  for (q.bind(1, key); q.step();)
    entries->push_back({toUtf16(q.text(0)), {static_cast<DWORD>(q.integer(1)), std::string(q.blob(2))}});
  if (entries->empty() && !exists(key)) return {ERROR_KEY_DELETED, entries};
  return {ERROR_SUCCESS, entries};
}

LSTATUS Hive::info(KeyId key, KeyInfo* info) {
  std::lock_guard lock(mutex_);
  *info = {};
  if (!connection()) return key == kRootKey ? ERROR_SUCCESS : ERROR_KEY_DELETED;
  if (!exists(key)) return ERROR_KEY_DELETED;
  auto subKeys = db_->query("SELECT name FROM keys WHERE parent = ?1");
  for (subKeys.bind(1, key); subKeys.step(); ++info->subKeys)
    info->maxSubKeyLength = std::max(info->maxSubKeyLength, units(subKeys.text(0)));
  auto values = db_->query("SELECT name, length(data) FROM vals WHERE key = ?1");
  for (values.bind(1, key); values.step(); ++info->values) {
    info->maxValueNameLength = std::max(info->maxValueNameLength, units(values.text(0)));
    info->maxValueSize = std::max(info->maxValueSize, static_cast<DWORD>(values.integer(1)));
  }
  auto written = db_->query("SELECT written FROM keys WHERE id = ?1");
  if (written.bind(1, key).step()) info->lastWriteTime = written.integer(0);
  return ERROR_SUCCESS;
}

LSTATUS Hive::changeMark(KeyId key, bool subtree, int64_t* mark) {
  std::lock_guard lock(mutex_);
  if (!connection()) return key == kRootKey ? (*mark = 0, ERROR_SUCCESS) : ERROR_KEY_DELETED;
  if (!exists(key)) return ERROR_KEY_DELETED;
  // Each write stamps its key with the time of its transaction, so the
  // newest stamp moves with every change.
  auto q = subtree ? db_->query(
                         "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN tree ON "
                         "k.parent = tree.id) SELECT max(written) FROM keys WHERE id IN tree")
                   : db_->query("SELECT written FROM keys WHERE id = ?1");
  *mark = q.bind(1, key).step() ? q.integer(0) : 0;
  return ERROR_SUCCESS;
}

LSTATUS Hive::flush() {
  std::lock_guard lock(mutex_);
  if (!writable_ || !connection()) return ERROR_SUCCESS;
  db_->exec("PRAGMA wal_checkpoint(PASSIVE)");
  return ERROR_SUCCESS;
}

std::optional<uint64_t> Hive::settledGeneration() {
  if (const auto generation = generation_.settled()) return generation;
  // The counters are mapped with the connection, on first use.
  std::lock_guard lock(mutex_);
  connection();
  return generation_.settled();
}

namespace {

// Every user may make a hive of their own in the registry folder; the sticky
// bit keeps each user's file theirs, as in /tmp.
std::filesystem::path registryFolder() {
  auto folder = stateFolder("registry");
  if (::geteuid() == 0) ::chmod(folder.c_str(), 01777);
  return folder;
}

Hive& machineHive() {
  // A hive that cannot be read throws from its seeding; the next call tries
  // again, and this one leaves nothing behind.
  static auto* hive = [] {
    auto machine = std::make_unique<Hive>(registryFolder() / "machine.db", ::geteuid() == 0, false);
    seedMachineValues(*machine);
    return machine.release();
  }();
  return *hive;
}

// One hive per user, found by the user's id for now; a user known by a SID
// finds the same hive through this function when HKEY_USERS learns SIDs.
Hive& userHive(uid_t user) {
  static std::mutex mutex;
  static auto* hives = new std::map<uid_t, std::unique_ptr<Hive>>;
  std::lock_guard lock(mutex);
  auto& hive = (*hives)[user];
  if (!hive) hive = std::make_unique<Hive>(registryFolder() / ("user-" + std::to_string(user) + ".db"),
                                         user == ::geteuid(), true);
  return *hive;
}

}  // namespace

std::optional<uint64_t> machineHiveGeneration() { return machineHive().settledGeneration(); }

Hive* hiveForPredefinedKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT) return &machineHive();
  if (key == HKEY_CURRENT_USER) return &userHive(::geteuid());
  if (key == HKEY_USERS) {
    // Users' hives are not listed under HKEY_USERS yet: it reads as an empty
    // key that nobody may write.
    static auto* none = new Hive({}, false, false);
    return none;
  }
  return nullptr;
}

}  // namespace platform::registry
