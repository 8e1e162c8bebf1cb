// The service's page probe client: has renderprobe render one held job and
// count its pages and grey pages, for the server's page question (command 34
// with the analyse flag).
//
// A caller thread runs psparserInit, psparserAnalyse, reads the counts and
// ends with psparserCleanup. Each run copies the job (without its DCT image
// filters, which the converter cannot take) to a temporary file, makes a
// message pipe of its own that only the local system account may open,
// starts renderprobe with the pipe's name and the copy, and reads the one
// result record the probe writes (common/probe_record.h). The held job's
// file is never changed.
//
// Results of psparserAnalyse besides the probe's own codes (1 success):
//    0  no result block for the thread, or a path without a narrow form
//   -7  the temporary copy could not be made
//   -8  no short form of a path
//   -9  the probe did not answer within the time-out and was ended
//  -10  an exception
//  -11  the probe could not be started (or no pipe could be made for it)
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace client {

using PsParserHandle = void*;

inline constexpr int32_t kPsParserNoResultBlock = -12;

// The module handle, or null; gives the calling thread a fresh, zeroed
// result block. The first call keeps the pipe security for every run.
PsParserHandle psparserInit(SECURITY_ATTRIBUTES* probePipeSecurity);
int32_t psparserAnalyse(PsParserHandle module, const std::u16string& installDir, const std::u16string& jobPath,
                        DWORD timeoutMs);
// Of the calling thread's last analysis; kPsParserNoResultBlock without a
// result block.
int32_t psparserGetColorModel();  // 2 colour, 3 when the job selects grey
int32_t psparserGetColorPages();  // pages less grey pages
int32_t psparserGetMonoPages();   // grey pages
// Frees the thread's result block and, with the last handle, the module.
void psparserCleanup(PsParserHandle module);

// The steps of psparserAnalyse, for tests.
int32_t scanColorModel(const std::u16string& jobPath);
// The temporary copy ("Tkr" prefix, in the temporary folder), or empty.
std::u16string copyJobWithoutDctFilter(const std::u16string& jobPath);

}  // namespace client
