/*
 * Checks how a RedundancyList keeps the follow-print printers of each queue, in memory and in the
 * registry: their order, the limits on their number and age, loading and writing. The tests add
 * printers with chosen stamps, then compare the list's entries with the expected queueIds and
 * stamps, and often with what the registry holds. An added entry reaches the registry through
 * write(), close(), the writer thread or the list's destruction, so a check of the registry has to
 * come after one of these. Limits are stored before the list is made.
 */
#include "common/redundancy_list.h"

#include <gtest/gtest.h>
#include <winspool.h>

#include <string>
#include <vector>

#include "common/file_helpers.h"
#include "common/queue_records.h"
#include "common/tests/config_test_support.h"
#include "common/tests/printer_test_support.h"
#include "support/platform_process.h"
#include "support/wait.h"

namespace {

using client::FollowPrintEntry;
using client::kPinnedTimestamp;
using client::RedundancyList;

constexpr int64_t kDay = 86400;
const std::u16string kQueue = u"0b6e1f9c-6b1f-4a51-9d39-1f4cf0f6a2d3";

FollowPrintPrinter printer(const std::string& queueId, const std::u16string& name = u"Floor 2") {
  FollowPrintPrinter p;
  p.printerName = name;
  p.printerId = "P-" + queueId;
  p.queueId = queueId;
  p.printerIp = u"10.0.0.9";
  p.printerNetPort = 9100;
  return p;
}

// The queueIds in list order, with their stamps.
using Listing = std::vector<std::pair<std::string, int64_t>>;

Listing listing(const std::vector<FollowPrintEntry>& entries) {
  Listing out;
  for (const auto& e : entries) out.emplace_back(e.printer.queueId, e.timestamp);
  return out;
}

// What the registry holds for the queue, from index 0 to the first gap.
Listing stored(const std::u16string& queue) {
  Listing out;
  FollowPrintPrinter p;
  uint64_t stamp = 0;
  for (DWORD i = 0; readFollowPrintListEntry(HKEY_LOCAL_MACHINE, queue, p, stamp, i); ++i)
    out.emplace_back(p.queueId, static_cast<int64_t>(stamp));
  return out;
}

// Asks for one index alone, and so finds an entry behind a gap, which stored() does not reach.
bool storedAt(const std::u16string& queue, DWORD index) {
  FollowPrintPrinter p;
  uint64_t stamp = 0;
  return readFollowPrintListEntry(HKEY_LOCAL_MACHINE, queue, p, stamp, index);
}

class FollowPrintList : public configtest::ConfigStoreTest {
 protected:
  void setLimit(const char16_t* name, DWORD value) {
    configtest::setDword(HKEY_LOCAL_MACHINE, config_keys::kRoot, name, value);
  }
};

TEST_F(FollowPrintList, TheSizeLimitCountsOnlyUnpinnedEntriesAndDropsTheLast) {
  struct Case {
    const char* what;
    DWORD maxSize;
    std::vector<int64_t> stamps;  // added in this order, as q0, q1, ...
    Listing expected;
  };
  auto ascending = [](int n, int64_t from) {
    std::vector<int64_t> stamps;
    for (int i = 0; i < n; ++i) stamps.push_back(from + i);
    return stamps;
  };
  // Gives entry i the stamp from + i: newestFirst(1, 10, 100) runs from q10 with 110 down to q1
  // with 101, which is what ascending(11, 100) leaves once q0 is dropped.
  auto newestFirst = [](int first, int last, int64_t from) {
    Listing out;
    for (int i = last; i >= first; --i) out.emplace_back("q" + std::to_string(i), from + i);
    return out;
  };
  // The pinned entry is q0, so q1 to q11 carry 101 to 111, again 100 + i. With ten unpinned
  // entries allowed, q1 goes and q11 to q2 stay behind q0.
  std::vector<int64_t> pinnedThenEleven{kPinnedTimestamp};
  for (int64_t s : ascending(11, 101)) pinnedThenEleven.push_back(s);
  Listing pinnedKept{{"q0", kPinnedTimestamp}};
  for (auto& e : newestFirst(2, 11, 100)) pinnedKept.push_back(e);
  std::vector<int64_t> pinnedThenTen(pinnedThenEleven.begin(), pinnedThenEleven.end() - 1);
  Listing allEleven{{"q0", kPinnedTimestamp}};
  for (auto& e : newestFirst(1, 10, 100)) allEleven.push_back(e);

  const Case cases[] = {
      {"0 means 10: the 11th drops the oldest", 0, ascending(11, 100), newestFirst(1, 10, 100)},
      {"one pinned entry: 11 are kept", 0, pinnedThenTen, allEleven},
      {"one pinned entry: the 12th drops the oldest unpinned", 0, pinnedThenEleven, pinnedKept},
      {"an entry older than all is the one dropped", 2, {200, 300, 100}, {{"q1", 300}, {"q0", 200}}},
      {"equal stamps: the newer add goes first", 3, {200, 200}, {{"q1", 200}, {"q0", 200}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setLimit(u"FollowPrintListMaxSize", c.maxSize);
    // No printer is installed for kQueue, so the new list does not load what the case before it
    // left in the registry.
    RedundancyList list(HKEY_LOCAL_MACHINE);
    for (size_t i = 0; i < c.stamps.size(); ++i) list.add(kQueue, printer("q" + std::to_string(i)), c.stamps[i]);
    EXPECT_EQ(listing(list.entries(kQueue)), c.expected);
    list.write();
    // A case may store fewer entries than the one before, such as 2 after 11, so write() has to
    // remove the surplus as well.
    EXPECT_EQ(stored(kQueue), c.expected);
  }
}

TEST_F(FollowPrintList, TheSameQueueIdReplacesItsEntryAndResortsAPinnedOneKeepsItsStamp) {
  RedundancyList list(HKEY_LOCAL_MACHINE);
  list.add(kQueue, printer("a"), 100);
  list.add(kQueue, printer("pinned"), kPinnedTimestamp);
  list.add(kQueue, printer("b"), 200);
  list.add(kQueue, printer("c"), 300);
  EXPECT_EQ(listing(list.entries(kQueue)), (Listing{{"pinned", kPinnedTimestamp}, {"c", 300}, {"b", 200}, {"a", 100}}));

  // The entry a moves from the last place to the one behind the pinned entry. For the pinned one
  // the stamp 50 is ignored while its new name is taken, so it stays first.
  list.add(kQueue, printer("a", u"Floor 3"), 400);
  list.add(kQueue, printer("pinned", u"Lobby"), 50);
  const auto entries = list.entries(kQueue);
  EXPECT_EQ(listing(entries), (Listing{{"pinned", kPinnedTimestamp}, {"a", 400}, {"c", 300}, {"b", 200}}));
  EXPECT_EQ(entries[0].printer.printerName, u"Lobby");
  EXPECT_EQ(entries[1].printer.printerName, u"Floor 3");
  // Another queue's list is its own.
  list.add(u"other", printer("a"), 1);
  EXPECT_EQ(listing(list.entries(u"other")), (Listing{{"a", 1}}));
  EXPECT_EQ(list.entries(kQueue).size(), 4u);
  EXPECT_TRUE(list.entries(u"none").empty());
}

TEST_F(FollowPrintList, OnlyChangedListsArePrunedAndPinnedEntriesNever) {
  const int64_t now = currentTime();
  // A limit of 2 days drops the entry of 3 days once the list has changed; 0 sets no age limit.
  for (DWORD days : {2u, 0u}) {
    SCOPED_TRACE(days);
    ASSERT_TRUE(regDeleteTree(HKEY_LOCAL_MACHINE, config_keys::kQueues));
    setLimit(u"FollowPrintListMaxDays", days);
    RedundancyList list(HKEY_LOCAL_MACHINE);
    list.add(kQueue, printer("old"), now - 3 * kDay);
    list.add(kQueue, printer("recent"), now - kDay);
    list.add(kQueue, printer("pinned"), kPinnedTimestamp);
    const Listing all{{"pinned", kPinnedTimestamp}, {"recent", now - kDay}, {"old", now - 3 * kDay}};
    // After write() the list counts as unchanged, so prune() passes over it and the entry of 3
    // days survives. The add below makes it a changed list again.
    list.write();
    list.prune();
    EXPECT_EQ(listing(list.entries(kQueue)), all);

    list.add(kQueue, printer("new"), now);
    list.prune();
    Listing expected{{"pinned", kPinnedTimestamp}, {"new", now}, {"recent", now - kDay}};
    if (days == 0) expected.emplace_back("old", now - 3 * kDay);
    EXPECT_EQ(listing(list.entries(kQueue)), expected);
    list.write();
    EXPECT_EQ(stored(kQueue), expected);
  }
}

// A product queue whose printer the spooler holds with the queue's model,
// as the installer leaves it.
void installQueue(const std::u16string& queue, const std::u16string& printerName) {
  // A list loads only a queue whose printer is there, so the test needs the printer as well as the
  // queue's record.
  printertest::addPrinter(printerName);
  ASSERT_TRUE(writeQueue(queue, printerName, u"10.0.0.1", 9100, u"", u"", 0, u"", u"", u"Office Laser", false, 1));
}

TEST_F(FollowPrintList, LoadingKeepsTheStoredOrderAndRewritesItInNormalForm) {
  testsupport::SpoolerProcess spooler;
  installQueue(kQueue, u"Follow Me");
  // Stored out of order, with a gap after index 3; the limit of 2 unpinned
  // entries counts from index 0.
  const int64_t stamps[] = {100, 300, 200, kPinnedTimestamp};
  for (DWORD i = 0; i < 4; ++i)
    ASSERT_TRUE(writeFollowPrintListEntry(HKEY_LOCAL_MACHINE, kQueue, printer("q" + std::to_string(i)),
                                          static_cast<uint64_t>(stamps[i]), i));
  ASSERT_TRUE(writeFollowPrintListEntry(HKEY_LOCAL_MACHINE, kQueue, printer("beyond"), 1, 5));
  // A queue without its printer is not loaded, and its entries stay.
  ASSERT_TRUE(writeFollowPrintListEntry(HKEY_LOCAL_MACHINE, u"uninstalled", printer("x"), 1, 0));
  setLimit(u"FollowPrintListMaxSize", 2);

  RedundancyList list(HKEY_LOCAL_MACHINE);
  // q0 and q1 use up the limit of 2, q2 is the third unpinned entry and is left out, and the
  // pinned q3 moves up to index 2. Loading does not sort by stamp, and it writes the result back
  // without a call of write().
  const Listing loaded{{"q0", 100}, {"q1", 300}, {"q3", kPinnedTimestamp}};
  EXPECT_EQ(listing(list.entries(kQueue)), loaded);
  EXPECT_EQ(list.entries(kQueue)[0].printer, printer("q0"));
  EXPECT_EQ(stored(kQueue), loaded);
  // Index 3 was stale and went; the deletions stopped at the missing 4.
  EXPECT_FALSE(storedAt(kQueue, 3));
  EXPECT_TRUE(storedAt(kQueue, 5));
  EXPECT_TRUE(list.entries(u"uninstalled").empty());
  EXPECT_EQ(stored(u"uninstalled"), (Listing{{"x", 1}}));
}

TEST_F(FollowPrintList, TheWriterThreadAndTheEndOfTheListWriteIt) {
  {
    RedundancyList list(HKEY_LOCAL_MACHINE);
    list.add(kQueue, printer("a"), 100);
    list.close();
    // Still usable after its end; destruction writes what came since.
    list.add(kQueue, printer("b"), 200);
    // close() has written a; b came later and stays in memory until the block ends.
    EXPECT_EQ(stored(kQueue), (Listing{{"a", 100}}));
  }
  EXPECT_EQ(stored(kQueue), (Listing{{"b", 200}, {"a", 100}}));

  {
    // Neither write() nor close() is called here and the list is still alive during the wait, so
    // only the writer thread can have stored c.
    RedundancyList list(HKEY_LOCAL_MACHINE, 1);
    list.add(kQueue, printer("c"), 300);
    EXPECT_TRUE(testsupport::eventually([] { return stored(kQueue) == Listing{{"c", 300}}; }));
  }
  // Lists ended while their writer is busy: it stops before they go.
  for (int round = 0; round < 20; ++round) {
    RedundancyList list(HKEY_LOCAL_MACHINE, 0);
    list.add(kQueue, printer("d"), 400 + round);
  }
  // The last round is 19, so its stamp is 400 + 19 = 419; an older one here would mean that the
  // last list ended without writing its entry.
  EXPECT_EQ(stored(kQueue).front(), (std::pair<std::string, int64_t>{"d", 419}));
}

}  // namespace
