// The spooler's jobs as the spooler process and its clients exchange them.
#pragma once

#include <platform/wire.h>
#include <wintypes.h>

#include <string>

namespace platform::spooler {

// What GetJobW and EnumJobsW report of a job, in JOB_INFO_2W's terms.
struct JobRecord {
  DWORD id = 0;
  std::u16string printerName;
  std::u16string machineName;
  std::u16string userName;
  std::u16string document;
  std::u16string notifyName;
  std::u16string datatype;
  std::u16string printProcessor;
  std::u16string parameters;
  std::u16string driverName;
  Bytes devMode;  // DEVMODEW with its private part, may be empty
  DWORD status = 0;
  DWORD priority = 1;
  DWORD position = 0;
  DWORD startTime = 0;
  DWORD untilTime = 0;
  DWORD totalPages = 0;
  DWORD size = 0;
  SYSTEMTIME submitted{};
  DWORD time = 0;
  DWORD pagesPrinted = 0;
};

void writeJobFields(WireWriter& w, const JobRecord& job);
JobRecord readJobFields(WireReader& r);

}  // namespace platform::spooler
