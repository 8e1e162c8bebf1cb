// Results of reads of the registry, kept under the write generation of the
// hive they were read in (registry_generation.h) and used again while it
// stands. Readers on many threads look results up at once; a new generation
// drops them all.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace platform {

template <typename Result>
class GenerationCache {
 public:
  std::optional<Result> find(uint64_t generation, const std::string& lookup) const {
    std::shared_lock lock(mutex_);
    if (generation != generation_) return std::nullopt;
    const auto it = results_.find(lookup);
    if (it == results_.end()) return std::nullopt;
    return it->second;
  }

  void keep(uint64_t generation, std::string lookup, Result result) {
    std::unique_lock lock(mutex_);
    // A process reading ever new names would hold them all: past this many
    // it starts again.
    constexpr size_t kMaxResults = 50000;
    if (generation != generation_ || results_.size() >= kMaxResults) {
      results_.clear();
      generation_ = generation;
    }
    results_.insert_or_assign(std::move(lookup), std::move(result));
  }

 private:
  mutable std::shared_mutex mutex_;
  uint64_t generation_ = 0;
  std::unordered_map<std::string, Result> results_;
};

}  // namespace platform
