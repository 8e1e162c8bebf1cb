/*
 * Spools one document through the winspool calls in their required order, and aborts the job when
 * a page fails.
 */
#include "support/print_document.h"

namespace testsupport {

DWORD printDocument(HANDLE printer, const std::u16string& document, const std::string& data, int pages) {
  // DOC_INFO_1W takes a non-const pointer, hence the copy.
  std::u16string name = document;
  DOC_INFO_1W doc{name.data(), nullptr, nullptr};
  const DWORD id = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  if (!id) return 0;
  const size_t perPage = data.size() / pages;
  for (int page = 0; page < pages; ++page) {
    // With 10 bytes on 3 pages, perPage is 3 and the ranges are 0-3, 3-6 and 6-10.
    const size_t begin = page * perPage, end = page + 1 == pages ? data.size() : begin + perPage;
    DWORD written = 0;
    if (!StartPagePrinter(printer) ||
        !WritePrinter(printer, const_cast<char*>(data.data() + begin), static_cast<DWORD>(end - begin), &written) ||
        written != end - begin || !EndPagePrinter(printer)) {
      AbortPrinter(printer);
      return 0;
    }
  }
  return EndDocPrinter(printer) ? id : 0;
}

}  // namespace testsupport
