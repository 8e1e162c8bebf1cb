#include "dispatcher.h"

namespace platform::spooler {

// No job is kept anywhere but in the jobs area; until it keeps jobs, a purge
// has nothing to delete.
bool purgePrinterJobs(const std::u16string&) { return true; }

}  // namespace platform::spooler
