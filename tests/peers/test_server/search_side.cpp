/*
 * Builds the handlers that answer the printer search and the location request, and reads those
 * requests back into structs for checking. A handler stops at the first batch that cannot be
 * written; a reader returns a default struct when the request has no data message.
 */
#include "test_server/search_side.h"

namespace peer {

Fields searchRecord(const SearchRecordFields& r) {
  Fields f;
  f.i32(r.printerId).str(r.queueUuid).wstr(r.name).wstr(r.location).wstr(r.comment).wstr(r.model).u16(r.word);
  for (uint8_t flag : r.flags) f.u8(flag);
  return f;
}

Handler answerPrinterSearch(uint16_t count, std::vector<SearchRecordFields> records) {
  // The count is sent as given and not compared with the records: 5 with two records announces
  // five and sends two.
  return [count, records](Exchange& e) {
    if (!e.connection.writeBatch({Fields().u16(count).message()})) return;
    for (const auto& record : records)
      if (!e.connection.writeBatch({searchRecord(record).message()})) return;
  };
}

ReceivedSearch readPrinterSearch(const Request& request) {
  ReceivedSearch s;
  const Message* data = request.data();
  if (!data) return s;
  // Nothing is caught here, so what the reader throws on a short message reaches the caller.
  FieldReader f(*data);
  s.text1 = f.wstr();
  s.text2 = f.wstr();
  s.value1 = f.i32();
  s.locationId = f.i32();
  s.name = f.wstr();
  s.location = f.wstr();
  s.text3 = f.wstr();
  s.model = f.wstr();
  s.word = f.u16();
  s.duplex = f.u8();
  s.colour = f.u8();
  s.flag3 = f.u8();
  s.field13 = f.u8();
  s.flag5 = f.u8();
  s.field15 = f.u8();
  return s;
}

Handler answerLocations(LocationAnswer answer) {
  return [answer](Exchange& e) {
    // An announced count wins over the real one, even when it is 0: with three entries and
    // announcedEntries 5, the header says 5 and three follow.
    const auto entries = answer.announcedEntries.value_or(static_cast<uint16_t>(answer.entries.size()));
    const auto numbers = answer.announcedNumbers.value_or(static_cast<uint16_t>(answer.numbers.size()));
    if (!e.connection.writeBatch({Fields().u16(entries).u16(numbers).message()})) return;
    for (const auto& entry : answer.entries) {
      const Fields record = Fields().i32(entry.id).i32(entry.second).wstr(entry.name).i32(entry.hasChildren);
      if (!e.connection.writeBatch({record.message()})) return;
    }
    for (int32_t number : answer.numbers)
      if (!e.connection.writeBatch({Fields().i32(number).message()})) return;
  };
}

ReceivedLocationRequest readLocationRequest(const Request& request) {
  ReceivedLocationRequest r;
  const Message* data = request.data();
  if (!data) return r;
  FieldReader f(*data);
  r.parentId = f.i32();
  r.mode = f.u16();
  r.text = f.wstr();
  return r;
}

}  // namespace peer
