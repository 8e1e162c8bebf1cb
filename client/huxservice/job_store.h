// The job store: the service's job list kept across a stop and a start, as
// one file of records in the job data folder. A record is a u32 size and one
// job in its serialised form; there is no header, count or checksum.
//
// The service loads the store once while it is constructed, before any
// thread runs, and saves it under the job list lock before every deliberate
// exit. A save writes a new file beside the store and renames it over the
// old one, so that a save cut short leaves the previous store whole.
#pragma once

#include <functional>
#include <string>

#include "client/huxservice/print_job.h"

namespace client {

// The files in the job data folder: the store, the store being loaded, and
// a save not yet renamed over the store.
inline constexpr char16_t kJobStoreSuffix[] = u"jobs.dat";
inline constexpr char16_t kJobStoreLoadingSuffix[] = u"jobs.pr";
inline constexpr char16_t kJobStoreSavingSuffix[] = u"jobs.new";

// The folder (UTF-8, as the setting "jobDataDir" holds it), a backslash, the
// product's name and the suffix.
std::u16string jobStorePath(const std::string& jobDataFolder, const char16_t* suffix);

// Called after each record is written (the tests stop a save half-way).
using JobStoreProgress = std::function<void(size_t recordsWritten)>;

// Writes the whole list in its order, replacing the earlier store; an empty
// list leaves no store. False when the store could not be written: the
// earlier store is then kept as it was.
bool saveJobList(const JobList& jobs, const std::string& jobDataFolder, const JobStoreProgress& progress = {});

// Appends the stored jobs to the list and removes the store. A stale file of
// an interrupted load is deleted first. Loading stops at the first record
// that is cut off or refused (a size larger than what is left in the file,
// a wrong format number, malformed content); the jobs before it are kept. A
// store that cannot be renamed for loading stays for a later start and
// nothing is loaded. Returns the number of jobs appended.
size_t loadJobList(JobList& jobs, const std::string& jobDataFolder);

// Settles the loaded jobs that were half-way through a decision of the
// service's own when it stopped (handled and not finished): one that was
// printing locally is finished with outcome "removed"; one that waited for
// the user's follow-print choice loses its data file and is finished with
// "removed" if it had started printing, else printed-and-finished with
// "re-queued".
void settleJobsAfterRestart(JobList& jobs);

}  // namespace client
