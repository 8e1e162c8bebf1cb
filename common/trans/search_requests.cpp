// The printer search tool's requests: the printer search (command 17) with
// its records handed out one at a time, and the location request (command
// 62) behind the region tree and the directory matching.
#include <synchapi.h>

#include "common/trans/chux_comm_class.h"
#include "common/trans/record_batches.h"

namespace trans {
namespace {

// Stands both for a missing answer and for one that breaks off, so callers of sendPrinterSearch
// cannot tell the two apart by the result.
constexpr int kNoUsableReply = 1;
// Each location record costs this pause, as the server expects of clients.
constexpr DWORD kLocationRecordPauseMilliseconds = 5;

// The bytes after the word are duplex, colour, flag3, a fixed 0, flag5 and a fixed 1; the criteria
// cannot change the fixed ones. With duplex required and the other fields at their defaults they
// are 2, 0, 0, 0, 1, 1.
void writeSearchCriteria(CTransMessage& m, const PrinterSearchCriteria& c) {
  m.writeWString(c.text1);
  m.writeWString(c.text2);
  m.writeInt(static_cast<uint32_t>(c.value1));
  m.writeInt(static_cast<uint32_t>(c.locationId));
  m.writeWString(c.name);
  m.writeWString(c.location);
  m.writeWString(c.text3);
  m.writeWString(c.model);
  m.writeShort(c.word);
  m.writeByte(c.duplex);
  m.writeByte(c.colour);
  m.writeByte(c.flag3);
  m.writeByte(0);
  m.writeByte(c.flag5);
  m.writeByte(1);
}

PrinterSearchResult readSearchResult(CTransMessage& m) {
  PrinterSearchResult r;
  r.printerId = static_cast<int32_t>(m.readInt());
  r.queueUuid = m.readString();
  r.name = m.readWString();
  r.location = m.readWString();
  r.comment = m.readWString();
  r.model = m.readWString();
  r.word = m.readShort();
  // The size of the array sets how many bytes are taken, so changing flags in PrinterSearchResult
  // also changes what is read from the wire.
  for (uint8_t& flag : r.flags) flag = m.readByte();
  return r;
}

// The name comes third on the wire although LocationEntry declares it first, so the fields are
// assigned one by one in reading order.
LocationEntry readLocationEntry(CTransMessage& m) {
  LocationEntry e;
  e.id = static_cast<int32_t>(m.readInt());
  e.second = static_cast<int32_t>(m.readInt());
  e.name = m.readWString();
  e.hasChildren = static_cast<int32_t>(m.readInt());
  return e;
}

}  // namespace

// Drops the records of the previous search before asking, so a failed search cannot leave old ones
// to be handed out. On success the records wait in searchResults_ for getNextSearchResult.
int CHUXCommClass::sendPrinterSearch(const PrinterSearchCriteria& criteria, uint16_t& count) {
  count = 0;
  searchResults_.clear();
  searchResultsLeft_ = 0;
  const int result = request({.method = "sendPrinterSearch",
                              .command = 17,
                              .version = 10,
                              .writeFields = [&](CTransMessage& m) { writeSearchCriteria(m, criteria); },
                              .missingAnswerResult = kNoUsableReply,
                              .readAnswerOn = [&](CTransMessage& m, CTrans& transport) {
                                try {
                                  // The first message carries just the number of records. count
                                  // keeps that number even when a record is missing later, so it
                                  // means something only together with kDone.
                                  count = m.readShort();
                                  searchResultsLeft_ = count;
                                  if (readRecords(transport, count, [&](CTransMessage& record) {
                                        searchResults_.push_back(readSearchResult(record));
                                      }) != kDone)
                                    return kNoUsableReply;
                                } catch (const std::exception&) {
                                  return kNoUsableReply;  // a reply cut short
                                }
                                // A lambda without a declared return type must deduce the same
                                // type from each return, here int, hence the cast.
                                return static_cast<int>(kDone);
                              }});
  // Only a reply read whole is handed out.
  if (result != kDone) searchResultsLeft_ = 0;
  return result;
}

// Hands out the records from last to first, with searchResultsLeft_ as both counter and index.
// After a reply of three records the calls give positions 3, 2 and 1 from indexes 2, 1 and 0, and
// the fourth call returns false with out unchanged.
bool CHUXCommClass::getNextSearchResult(HandedOutSearchResult& out) {
  // The second test keeps the index below inside the vector should the counter and the stored
  // records ever disagree.
  if (searchResultsLeft_ == 0 || searchResultsLeft_ > searchResults_.size()) return false;
  const PrinterSearchResult& r = searchResults_[searchResultsLeft_ - 1];
  out = HandedOutSearchResult{.position = searchResultsLeft_,
                              .printerId = r.printerId,
                              .queueUuid = r.queueUuid,
                              .name = r.name,
                              .location = r.location,
                              .comment = r.comment,
                              .model = r.model,
                              .word = r.word,
                              .flag1 = r.flags[0],
                              .flag2 = r.flags[1],
                              .flag3 = r.flags[2],
                              .flag4 = r.flags[3],
                              .flag5 = r.flags[4] != 0,
                              .flag6 = r.flags[5]};
  // Just the counter moves; the record itself stays in searchResults_, and out has its own copies
  // of the strings.
  --searchResultsLeft_;
  return true;
}

int CHUXCommClass::sendLocationRequest(int32_t parentId, uint16_t mode, const std::u16string& text,
                                       std::vector<LocationEntry>& entries, std::vector<int32_t>& numbers) {
  // The sizes mark where this call's additions begin. If entries held 4 and the reply breaks off
  // after 2 more, the list is cut from 6 back to 4.
  const size_t entriesBefore = entries.size();
  const size_t numbersBefore = numbers.size();
  const int result = request({.method = "sendLocationRequest",
                              .command = 62,
                              .version = 1,
                              .writeFields =
                                  [&](CTransMessage& m) {
                                    m.writeInt(static_cast<uint32_t>(parentId));
                                    m.writeShort(mode);
                                    m.writeWString(text);
                                  },
                              .readAnswerOn = [&](CTransMessage& m, CTrans& transport) {
                                const uint16_t entryCount = m.readShort();
                                const uint16_t numberCount = m.readShort();
                                // Both counts come in the first message, then all entries, then
                                // all numbers, one record per message. The entries must be read
                                // first, or a number would be parsed as a location.
                                if (readRecords(transport, entryCount, [&](CTransMessage& record) {
                                      entries.push_back(readLocationEntry(record));
                                      // The pause runs inside the read loop, so it adds up: 200
                                      // locations take about a second or more, and the calling
                                      // thread is blocked meanwhile. The numbers that follow have
                                      // no pause.
                                      Sleep(kLocationRecordPauseMilliseconds);
                                    }) != kDone)
                                  return static_cast<int>(kFailed);
                                return readRecords(transport, numberCount, [&](CTransMessage& record) {
                                  numbers.push_back(static_cast<int32_t>(record.readInt()));
                                });
                              }});
  if (result != kDone) {
    // The callers keep lists of their own: only this call's part goes.
    entries.resize(entriesBefore);
    numbers.resize(numbersBefore);
  }
  return result;
}

}  // namespace trans
