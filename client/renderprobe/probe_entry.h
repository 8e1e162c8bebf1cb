// The probe program's entry: renderprobe PIPE "POSTSCRIPT FILE".
//
// Converts the file, then writes the one result record (common/probe_record.h)
// into the named pipe that the service made for this run. Exit code 1 when
// the record was written; 0 for any other argument count (nothing is sent),
// when the pipe cannot be opened or when the write fails. The conversion
// runs before the pipe is opened: the service waits on the pipe meanwhile.
#pragma once

#include <windows.h>

namespace renderprobe {

int renderProbeMain(int argc, LPWSTR* argv);

}  // namespace renderprobe
