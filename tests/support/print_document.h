// Spooling a document to a printer of the spooler stand-in, as an
// application prints it: one document, its pages, its data.
#pragma once

#include <windows.h>
#include <winspool.h>

#include <string>

namespace testsupport {

// Spools the data as a document of the given pages (the last one takes what
// does not divide evenly); its job id, 0 on failure, when the job is aborted.
DWORD printDocument(HANDLE printer, const std::u16string& document, const std::string& data, int pages = 1);

}  // namespace testsupport
