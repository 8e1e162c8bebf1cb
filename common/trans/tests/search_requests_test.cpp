// The printer search tool's requests against the test server: the fields of
// each request, the records of the replies and how they are handed out, and
// what a reply that fails part way leaves behind.
#include <gtest/gtest.h>

#include "common/trans/chux_comm_class.h"
#include "test_server/search_side.h"
#include "trans_fixture.h"

namespace {

using peer::Fields;
using trans::CHUXCommClass;

// Each test gets a fresh server and a command object pointed at it. The server must stay declared
// before the object, because members are initialised in declaration order and the object's
// initialiser asks the server for its port.
class SearchRequests : public transtest::ShortWaits {
 protected:
  peer::TestServer server;
  CHUXCommClass object{"127.0.0.1", server.port()};
};

// Derives the texts from the name and the word from the id, so a test can compute what it expects
// instead of listing it: id 2 with name B gives the location "B-loc" and the word 102. The six
// flags differ from each other, so two flags swapped in reading would show.
peer::SearchRecordFields printer(int32_t id, const std::string& uuid, const std::u16string& name) {
  return {.printerId = id,
          .queueUuid = uuid,
          .name = name,
          .location = name + u"-loc",
          .comment = name + u"-comment",
          .model = name + u"-model",
          .word = static_cast<uint16_t>(100 + id),
          .flags = {1, 2, 3, 4, 5, 6}};
}

TEST_F(SearchRequests, SearchSendsItsFifteenFieldsAndHandsTheRecordsOutLastFirst) {
  server.on(17, peer::answerPrinterSearch({printer(1, "uuid-a", u"A"), printer(2, "uuid-b", u"B"),
                                           printer(3, "uuid-c", u"C")}));
  // Some criteria are left unset on purpose. The request still has a place for each of them: an
  // empty text stands between "Floor 2" and "LaserJet", and a 0 follows the 9 of flag3, so the
  // fields behind them keep their positions.
  const trans::PrinterSearchCriteria criteria{.locationId = 42,
                                              .name = u"Näme",
                                              .location = u"Floor 2",
                                              .model = u"LaserJet",
                                              .word = 7,
                                              .duplex = 2,
                                              .colour = 0,
                                              .flag3 = 9,
                                              .flag5 = 1};
  // Starts at a value that the reply does not contain, so the 3 below proves that the call wrote
  // the count.
  uint16_t count = 99;
  EXPECT_EQ(object.sendPrinterSearch(criteria, count), trans::kDone);
  EXPECT_EQ(count, 3);
  transtest::expectData(server.request(0), 17, 10,
                        Fields()
                            .wstr(u"")
                            .wstr(u"")
                            .i32(0)
                            .i32(42)
                            .wstr(u"Näme")
                            .wstr(u"Floor 2")
                            .wstr(u"")
                            .wstr(u"LaserJet")
                            .u16(7)
                            .u8(2)
                            .u8(0)
                            .u8(9)
                            .u8(0)
                            .u8(1)
                            .u8(1));

  // The position is the 1-based place of a record in the reply, not the order of handing out: the
  // first call returns position 3, the last one position 1.
  const std::pair<uint16_t, std::u16string> expected[] = {{3, u"C"}, {2, u"B"}, {1, u"A"}};
  for (const auto& [position, name] : expected) {
    trans::HandedOutSearchResult r;
    ASSERT_TRUE(object.getNextSearchResult(r));
    EXPECT_EQ(r.position, position);
    EXPECT_EQ(r.name, name);
    EXPECT_EQ(r.location, name + u"-loc");
    EXPECT_EQ(r.comment, name + u"-comment");
    EXPECT_EQ(r.model, name + u"-model");
    EXPECT_EQ(r.printerId, position);
    // Position 3 gives 'a' + 3 - 1 = 'c', the uuid that the third record was built with. As the
    // ids also run from 1 to 3, the position doubles as the expected printerId and gives the word,
    // 103 for the third.
    EXPECT_EQ(r.queueUuid, "uuid-" + std::string(1, static_cast<char>('a' + position - 1)));
    EXPECT_EQ(r.word, 100 + position);
    // The fifth flag was sent as 5 and comes out as true, as any value but 0 would, while the
    // other flags keep their numbers.
    EXPECT_EQ(std::make_tuple(r.flag1, r.flag2, r.flag3, r.flag4, r.flag5, r.flag6),
              std::make_tuple(1u, 2u, 3u, 4u, true, uint16_t{6}));
  }
  // The three records are used up, so the fourth call returns false and must leave the caller's
  // record as it was.
  trans::HandedOutSearchResult untouched{.name = u"kept"};
  EXPECT_FALSE(object.getNextSearchResult(untouched));
  EXPECT_EQ(untouched.name, u"kept");
}

// One object runs through all the cases, so a record left over from an earlier search would be
// handed out by the check at the end of a case.
TEST_F(SearchRequests, AFailedOrEmptySearchHandsNothingOut) {
  struct Case {
    const char* what;
    peer::Handler handler;
    int result;
    uint16_t count;
  };
  // The count reports what the reply announced, not what arrived: with five announced and three
  // sent it is 5, yet none of the three is handed out. Without a reply it is 0.
  Case cases[] = {
      {"no printers", peer::answerPrinterSearch({}), trans::kDone, 0},
      {"five announced, three sent",
       peer::answerPrinterSearch(5, {printer(1, "a", u"A"), printer(2, "b", u"B"), printer(3, "c", u"C")}), 1, 5},
      {"no reply", peer::scripted({.closeAtOnce = true}), 1, 0},
      {"a record cut short",
       [](peer::Exchange& e) {
         // The first batch announces one record and the second ends after its name. The count is
         // therefore already 1 when the reading of the record fails.
         e.connection.writeBatch({Fields().u16(1).message()});
         e.connection.writeBatch({Fields().i32(1).str("a").wstr(u"A").message()});
       },
       1, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the records of a good search, which it replaces.
    server.on(17, peer::answerPrinterSearch({printer(1, "old", u"Old")}));
    uint16_t count = 0;
    ASSERT_EQ(object.sendPrinterSearch({}, count), trans::kDone);
    server.on(17, c.handler);
    EXPECT_EQ(object.sendPrinterSearch({}, count), c.result);
    // The good search has just set the count to 1, so the 0 expected for a missing reply also
    // shows that the call resets it.
    EXPECT_EQ(count, c.count);
    trans::HandedOutSearchResult r;
    EXPECT_FALSE(object.getNextSearchResult(r));
  }

  CHUXCommClass unreachable{"127.0.0.1", peer::closedPort()};
  uint16_t count = 9;
  EXPECT_EQ(unreachable.sendPrinterSearch({}, count), trans::kFailed);
  EXPECT_EQ(count, 0);
}

TEST_F(SearchRequests, LocationRequestSendsItsFieldsAndAppendsEntriesAndNumbers) {
  server.on(62, peer::answerLocations({.entries = {{.id = 11, .second = 5, .name = u"Site1", .hasChildren = 1},
                                                   {.id = 12, .second = 6, .name = u"Site2", .hasChildren = 0}},
                                       .numbers = {11, 21}}));
  // Both lists hold a value before the call, which tells appending from replacing: one earlier
  // entry and two received ones make the 3 checked below.
  std::vector<trans::LocationEntry> entries{{.name = u"earlier"}};
  std::vector<int32_t> numbers{-1};
  EXPECT_EQ(object.sendLocationRequest(0, trans::kLocationMatchDirectory, u"Site1/Building1", entries, numbers),
            trans::kDone);
  transtest::expectData(server.request(0), 62, 1, Fields().i32(0).u16(1).wstr(u"Site1/Building1"));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].name, u"Site1");
  EXPECT_EQ(std::make_tuple(entries[1].id, entries[1].second, entries[1].hasChildren), std::make_tuple(11, 5, 1));
  EXPECT_EQ(entries[2].name, u"Site2");
  EXPECT_EQ(entries[2].hasChildren, 0);
  EXPECT_EQ(numbers, (std::vector<int32_t>{-1, 11, 21}));

  // An empty reply is a success that appends nothing. The same object sends this second request,
  // so the server keeps it at index 1.
  server.on(62, peer::answerLocations({}));
  std::vector<trans::LocationEntry> none;
  std::vector<int32_t> noNumbers;
  EXPECT_EQ(object.sendLocationRequest(7, trans::kLocationChildren, u"", none, noNumbers), trans::kDone);
  EXPECT_EQ(peer::readLocationRequest(server.request(1)).parentId, 7);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(noNumbers.empty());
}

TEST_F(SearchRequests, AFailedLocationRequestTakesBackOnlyWhatItAppended) {
  struct Case {
    const char* what;
    peer::Handler handler;
  };
  // In the two middle cases one entry and one number do arrive before the announced second one is
  // missed. The call then has to undo a partial append, not just return early.
  Case cases[] = {
      {"no reply", peer::scripted({.closeAtOnce = true})},
      {"an entry missing",
       peer::answerLocations({.entries = {{.id = 1, .name = u"A"}}, .numbers = {1}, .announcedEntries = 2})},
      {"a number missing",
       peer::answerLocations({.entries = {{.id = 1, .name = u"A"}}, .numbers = {1}, .announcedNumbers = 2})},
      {"a reply cut short", peer::scripted({.answers = {{Fields().u16(1).message()}}})},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.on(62, c.handler);
    std::vector<trans::LocationEntry> entries{{.name = u"earlier", .id = 3}};
    std::vector<int32_t> numbers{3};
    EXPECT_EQ(object.sendLocationRequest(0, trans::kLocationChildren, u"", entries, numbers), trans::kFailed);
    // Going back to the size before the call is what counts here: clearing the lists would lose
    // the caller's own entry, and keeping the received part would leave two.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, u"earlier");
    EXPECT_EQ(numbers, std::vector<int32_t>{3});
  }

  // A server that takes no connection: the connect time-out ends it.
  peer::SilentPort silent;
  CHUXCommClass silentServer{"127.0.0.1", silent.port(), 1};
  std::vector<trans::LocationEntry> entries;
  std::vector<int32_t> numbers;
  EXPECT_EQ(silentServer.sendLocationRequest(0, trans::kLocationChildren, u"", entries, numbers), trans::kFailed);
}

}  // namespace
