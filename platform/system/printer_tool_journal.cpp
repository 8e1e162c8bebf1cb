/*
 * Journals the printers whose properties were shown and returns their names in the order written.
 * Writer and reader must agree on the "properties" tag and the two fields, since the reader skips
 * other lines.
 */
#include <platform/machine_root.h>
#include <platform/printer_tool_journal.h>

#include "journal_lines.h"

namespace platform {
namespace {

std::filesystem::path journalFile() { return stateFolder("printui") / "journal"; }

}  // namespace

void recordPrinterPropertiesShown(const std::u16string& printerName) {
  appendJournalRecord(journalFile(), {"properties", escapeJournalField(printerName)});
}

std::vector<std::u16string> readPrinterPropertiesJournal() {
  std::vector<std::u16string> names;
  for (const auto& fields : readJournalRecords(journalFile()))
    if (fields.size() == 2 && fields[0] == "properties") names.push_back(unescapeJournalField(fields[1]));
  return names;
}

}  // namespace platform
