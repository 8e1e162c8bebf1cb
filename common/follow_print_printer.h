// One printer offered for follow-print printing: the server sends it, the
// service keeps it in its follow-print list and in the registry, and tells
// the user's tray client of it.
#pragma once

#include <cstdint>
#include <string>

struct FollowPrintPrinter {
  std::u16string printerName;
  std::u16string printerLocation;
  std::u16string printerModel;
  std::string printerId;  // the printer's id at the server; empty: no record
  std::string queueId;    // unique within one product queue's list
  std::u16string printerIp;
  std::u16string printerLPRPort;  // empty for raw printing
  uint16_t printerNetPort = 0;
  std::u16string extraText1;  // kept in memory only
  std::u16string extraText2;  // kept in memory only
  uint32_t sessionId = 0;     // the session whose tray client is told of it
  std::string queueUuid;      // the product queue whose list takes it
  std::u16string printerComment;

  bool operator==(const FollowPrintPrinter&) const = default;
};
