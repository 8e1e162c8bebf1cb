// How far the writes to one hive have come, shared by every process of the
// machine: two counters in a small file beside the hive, mapped into each
// process. A write counts itself begun before its transaction and ended
// after it, committed or not. While the two are equal no write is under
// way, and their value names the hive's contents: a process may keep what
// it read under that value and use it again as long as the value stands,
// without asking the database. A write from any process moves the value
// before it can commit, so nothing kept survives it.
//
// A process that dies inside a write leaves the counters apart for good;
// every read then goes to the database, which is slower but never stale.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform::registry {

class WriteGeneration {
 public:
  WriteGeneration() = default;
  ~WriteGeneration();
  WriteGeneration(const WriteGeneration&) = delete;
  WriteGeneration& operator=(const WriteGeneration&) = delete;

  // The value that names the hive's contents now; none while a write is
  // under way (or when there are no counters).
  std::optional<uint64_t> settled() const;

  // Maps the counters of the hive file, once; a process that may only read
  // the hive maps them read-only, and none when no writer made them yet.
  // Called under the hive's lock, while settled() may run on other threads.
  void map(const std::filesystem::path& hiveFile, bool writable, bool privateFile);

  void writeBegins();
  void writeEnds();

 private:
  std::atomic<uint64_t*> counters_{nullptr};  // begun, ended
};

// Counts one write of the scope begun at its start and ended at its end.
class CountedWrite {
 public:
  explicit CountedWrite(WriteGeneration& generation) : generation_(generation) { generation_.writeBegins(); }
  ~CountedWrite() { generation_.writeEnds(); }
  CountedWrite(const CountedWrite&) = delete;
  CountedWrite& operator=(const CountedWrite&) = delete;

 private:
  WriteGeneration& generation_;
};

}  // namespace platform::registry
