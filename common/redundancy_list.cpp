#include "common/redundancy_list.h"

#include <algorithm>
#include <cstdio>

#include "common/config_store.h"
#include "common/file_helpers.h"
#include "common/queue_lists.h"
#include "common/queue_records.h"

namespace client {
namespace {

constexpr DWORD kSpinCount = 0x80000400;
constexpr DWORD kDefaultMaxSize = 10;
constexpr uint64_t kSecondsPerDay = 86400;

bool isPinned(const FollowPrintEntry& entry) { return entry.timestamp == kPinnedTimestamp; }

// Newest first; equal stamps keep their order.
void sortNewestFirst(std::vector<FollowPrintEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const FollowPrintEntry& a, const FollowPrintEntry& b) { return a.timestamp > b.timestamp; });
}

}  // namespace

// Everything the writer thread needs, kept alive by whichever of the list
// and the thread lets go of it last.
struct RedundancyList::State {
  HKEY hive = nullptr;
  CRITICAL_SECTION lock{};
  bool lockMade = false;
  DWORD maxSize = kDefaultMaxSize;  // unpinned entries per queue
  DWORD maxDays = 0;                // 0: entries never age out
  std::vector<FollowPrintQueueList> lists;
  ScopedHandle stopEvent;  // set when the writer is to end
  DWORD writeIntervalMs = 0;

  ~State() {
    if (lockMade) DeleteCriticalSection(&lock);
  }

  class Locked {
   public:
    explicit Locked(State& state) : lock_(state.lock) { EnterCriticalSection(&lock_); }
    ~Locked() { LeaveCriticalSection(&lock_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    CRITICAL_SECTION& lock_;
  };

  FollowPrintQueueList* find(const std::u16string& queueUuid) {
    for (auto& list : lists)
      if (list.queueUuid == queueUuid) return &list;
    return nullptr;
  }

  void add(const std::u16string& queueUuid, const FollowPrintPrinter& printer, int64_t timestamp, bool append) {
    Locked locked(*this);
    FollowPrintQueueList* list = find(queueUuid);
    if (!list) {
      lists.push_back({queueUuid, true, {{printer, timestamp}}});
      return;
    }
    auto& entries = list->entries;
    list->changed = true;
    if (append) {
      entries.push_back({printer, timestamp});
    } else {
      auto same = std::find_if(entries.begin(), entries.end(),
                               [&](const FollowPrintEntry& e) { return e.printer.queueId == printer.queueId; });
      if (same != entries.end()) {
        same->printer = printer;
        if (!isPinned(*same)) same->timestamp = timestamp;
        sortNewestFirst(entries);
        return;
      }
      auto before = std::find_if(entries.begin(), entries.end(),
                                 [&](const FollowPrintEntry& e) { return e.timestamp <= timestamp; });
      entries.insert(before, {printer, timestamp});
    }
    applySizeLimit(entries);
  }

  // One entry at most per add: an add grows the list by one.
  void applySizeLimit(std::vector<FollowPrintEntry>& entries) const {
    const size_t pinned = static_cast<size_t>(std::count_if(entries.begin(), entries.end(), isPinned));
    if (entries.size() > maxSize + pinned) entries.pop_back();
  }

  void write() {
    Locked locked(*this);
    for (auto& list : lists) {
      if (!list.changed) continue;
      DWORD index = 0;
      for (const auto& entry : list.entries)
        writeFollowPrintListEntry(hive, list.queueUuid, entry.printer, static_cast<uint64_t>(entry.timestamp),
                                  index++);
      // The stored list stays numbered from 0 without gaps: what lay
      // beyond the new end goes.
      while (deleteFollowPrintListEntry(hive, list.queueUuid, index)) ++index;
      list.changed = false;
    }
  }

  void prune() {
    if (maxDays == 0) return;
    Locked locked(*this);
    const uint64_t now = static_cast<uint64_t>(currentTime());
    const uint64_t age = maxDays * kSecondsPerDay;
    for (auto& list : lists) {
      if (!list.changed) continue;
      // Unsigned, so that a pinned stamp plus the age never counts as old.
      std::erase_if(list.entries,
                    [&](const FollowPrintEntry& e) { return static_cast<uint64_t>(e.timestamp) + age < now; });
    }
  }

  void load() {
    std::vector<std::u16string> queues;
    listInstalledQueuesDefault(queues);
    for (const auto& queue : queues) {
      FollowPrintPrinter printer;
      uint64_t timestamp = 0;
      for (DWORD index = 0; readFollowPrintListEntry(hive, queue, printer, timestamp, index); ++index) {
        add(queue, printer, static_cast<int64_t>(timestamp), true);
        printer = FollowPrintPrinter();
      }
    }
  }
};

// Every interval until the list lets it go: prune and write. The wait is on
// the stop event, so that the list's end wakes it at once; the state it
// works on is its own share.
DWORD WINAPI RedundancyList::threadWriteRedundancyList(LPVOID parameter) {
  std::unique_ptr<std::shared_ptr<State>> owned(static_cast<std::shared_ptr<State>*>(parameter));
  State& state = **owned;
  try {
    while (WaitForSingleObject(state.stopEvent.get(), state.writeIntervalMs) == WAIT_TIMEOUT) {
      state.prune();
      state.write();
    }
  } catch (...) {
    // A failed write leaves the list for its owner's final write.
  }
  return 1;
}

RedundancyList::RedundancyList(HKEY hive, DWORD writeIntervalMs) : state_(std::make_shared<State>()) {
  State& state = *state_;
  state.hive = hive;
  state.writeIntervalMs = writeIntervalMs;
  state.lockMade = InitializeCriticalSectionAndSpinCount(&state.lock, kSpinCount) != FALSE;
  if (!state.lockMade) {
    std::printf("InitializeCritical error 10\n");
    std::fflush(stdout);
    throw "InitializeCritical error";
  }
  const DWORD maxSize = getFollowPrintListMaxSize();
  state.maxSize = maxSize ? maxSize : kDefaultMaxSize;
  state.maxDays = getFollowPrintListMaxDays();
  state.load();
  state.write();

  state.stopEvent = ScopedHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  auto* share = new std::shared_ptr<State>(state_);
  if (state.stopEvent.valid())
    writer_ = ScopedHandle(CreateThread(nullptr, 0, threadWriteRedundancyList, share, 0, nullptr));
  if (!writer_.valid()) {
    delete share;
    throw "failed to start threadWriteRedundancyList";
  }
}

RedundancyList::~RedundancyList() {
  try {
    close();
  } catch (...) {
    // Text that cannot be converted leaves the registry as it was.
  }
}

void RedundancyList::close() {
  stopWriter();
  prune();
  write();
}

void RedundancyList::stopWriter() {
  if (!writer_.valid()) return;
  SetEvent(state_->stopEvent.get());
  // A writer in the middle of a write finishes it first; nothing of the
  // list is touched by it afterwards.
  WaitForSingleObject(writer_.get(), INFINITE);
  writer_.reset();
}

void RedundancyList::add(const std::u16string& queueUuid, const FollowPrintPrinter& printer, int64_t timestamp) {
  state_->add(queueUuid, printer, timestamp, false);
}

void RedundancyList::write() { state_->write(); }

void RedundancyList::prune() { state_->prune(); }

std::vector<FollowPrintEntry> RedundancyList::entries(const std::u16string& queueUuid) {
  State::Locked locked(*state_);
  const FollowPrintQueueList* list = state_->find(queueUuid);
  return list ? list->entries : std::vector<FollowPrintEntry>{};
}

std::vector<FollowPrintQueueList> RedundancyList::lists() {
  State::Locked locked(*state_);
  return state_->lists;
}

}  // namespace client
