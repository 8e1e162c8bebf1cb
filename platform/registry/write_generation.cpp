/*
 * Keeps two 64-bit counters in a mapped file beside the hive and moves them atomically, so that
 * processes sharing the mapping see each other's writes. Until map() has succeeded, the write
 * calls do nothing and settled() gives no value.
 */
#include "write_generation.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::registry {
namespace {

constexpr size_t kCountersSize = 2 * sizeof(uint64_t);

// The mapping holds plain integers, so atomic access is laid over them: index 0 is begun, 1 is
// ended.
std::atomic_ref<uint64_t> counter(uint64_t* counters, int which) { return std::atomic_ref<uint64_t>(counters[which]); }

}  // namespace

WriteGeneration::~WriteGeneration() {
  if (uint64_t* counters = counters_.load()) ::munmap(counters, kCountersSize);
}

void WriteGeneration::map(const std::filesystem::path& hiveFile, bool writable, bool privateFile) {
  // A stored pointer stays until the destructor, so a concurrent settled() keeps a valid mapping.
  if (counters_.load()) return;
  const std::string file = hiveFile.string() + "-gen";
  const int fd = writable ? ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, privateFile ? 0600 : 0644)
                          : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat status {};
  // A fresh file is grown to its size with zeros; growing it again is a no-op.
  const bool sized = ::fstat(fd, &status) == 0 && (static_cast<size_t>(status.st_size) >= kCountersSize ||
                                                   (writable && ::ftruncate(fd, kCountersSize) == 0));
  // A reader does not map a file shorter than 16 bytes, as touching pages beyond its end raises
  // SIGBUS.
  void* mapped = sized ? ::mmap(nullptr, kCountersSize, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0)
                       : MAP_FAILED;
  ::close(fd);
  if (mapped != MAP_FAILED) counters_.store(static_cast<uint64_t*>(mapped));
}

// With begun 5 and ended 4 there is no value; with both at 5 the value is 5.
std::optional<uint64_t> WriteGeneration::settled() const {
  uint64_t* counters = counters_.load();
  if (!counters) return std::nullopt;
  // Ended before begun: a write that begins in between shows in begun.
  const uint64_t ended = counter(counters, 1).load();
  const uint64_t begun = counter(counters, 0).load();
  if (begun != ended) return std::nullopt;
  return begun;
}

void WriteGeneration::writeBegins() {
  if (uint64_t* counters = counters_.load()) counter(counters, 0).fetch_add(1);
}

void WriteGeneration::writeEnds() {
  if (uint64_t* counters = counters_.load()) counter(counters, 1).fetch_add(1);
}

}  // namespace platform::registry
