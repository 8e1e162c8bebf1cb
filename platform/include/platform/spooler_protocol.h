// The spooler stand-in's calls between the spooler API in each process and
// the spooler process. A request is a u32 operation followed by its
// arguments; a reply is a u32 BOOL result, the u32 last error, and the
// operation's results. Operations are numbered in ranges per area so that
// each area's file owns its numbers.
#pragma once

#include <platform/ipc.h>
#include <platform/wire.h>

#include <filesystem>
#include <optional>

namespace platform::spooler {

enum Op : uint32_t {
  // Folders of the print system.
  kOpGetPrinterDriverDirectory = 100,
  kOpGetPrintProcessorDirectory = 101,

  // Printers: open handles, the printer records and their data.
  kOpOpenPrinter = 200,    // optional name, access -> handle
  kOpClosePrinter = 201,   // handle
  kOpAddPrinter = 202,     // printer fields -> handle
  kOpDeletePrinter = 203,  // handle
  kOpGetPrinter = 204,     // handle -> printer fields
  kOpEnumPrinters = 205,   // flags, optional name -> count, printer fields each
  kOpSetPrinter = 206,     // handle, level, command, fields of the level
  kOpGetUserDevMode = 207,  // handle -> the caller's own DEVMODE of the printer, may be empty
  kOpGetPrinterSecurity = 208,  // printer name, SECURITY_INFORMATION -> self-relative descriptor of those parts
  kOpSetPrinterSecurity = 209,  // printer name, SECURITY_INFORMATION, self-relative descriptor with those parts
  // Printer data: values in keys under the printer's own key.
  kOpSetPrinterData = 210,     // handle, key, value, type, data
  kOpGetPrinterData = 211,     // handle, key, value -> type, data
  kOpEnumPrinterData = 212,    // handle, key -> count, (name, type, data) each
  kOpEnumPrinterKey = 213,     // handle, key -> count, subkey names
  kOpDeletePrinterData = 214,  // handle, key, value
  kOpDeletePrinterKey = 215,   // handle, key: the key with its subkeys

  // Drivers and print processors.
  kOpAddPrinterDriver = 300,     // environment, flags, driver fields
  kOpEnumPrinterDrivers = 301,   // environment -> count, driver fields each
  kOpGetPrinterDriver = 302,     // handle, environment -> driver fields
  kOpDeletePrinterDriver = 303,  // environment, name, flags
  kOpAddPrintProcessor = 304,    // environment, file, name

  // Ports and monitors.
  kOpEnumPorts = 400,    // optional server name -> count, (name, monitor, description, type) each
  kOpAddPortEx = 401,    // optional server name, level, port name, monitor name
  kOpDeletePort = 402,   // optional server name, port name
  kOpAddMonitor = 403,   // optional server name, level, name, optional environment, library
  kOpXcvData = 404,      // Xcv handle, data name, input, output size -> status, needed, output

  // Jobs.
  kOpStartDocPrinter = 500,  // handle, level, optional document, output file, datatype, identity -> job id
  kOpStartPagePrinter = 501, // handle
  kOpEndPagePrinter = 502,   // handle
  kOpWritePrinter = 503,     // handle, data -> written
  kOpEndDocPrinter = 504,    // handle
  kOpAbortPrinter = 505,     // handle
  kOpGetJob = 506,           // handle, job id -> job fields
  kOpEnumJobs = 507,         // handle, first, count -> count, job fields each
  kOpSetJob = 508,           // handle, job id, command

  // Change notifications.
  kOpFindFirstChange = 600,  // printer handle, filter, options present, (type, field count, fields) count -> watch
  kOpChangePending = 601,    // watch -> u8 signalled
  kOpFindNextChange = 602,   // watch, refresh -> change flags, discarded, count, (type, field, id, value) each
  kOpFindCloseChange = 603,  // watch
};

// Where the spooler process listens.
std::filesystem::path socketPath();

using Reply = CallReply;

// Client side: sends one request on this thread's connection. No spooler
// running gives a failed reply with RPC_S_SERVER_UNAVAILABLE.
Reply call(const WireWriter& request);

// Server side: encodes a reply.
inline Bytes success(const WireWriter& results = WireWriter()) { return successReply(results); }
inline Bytes failure(DWORD error) { return failureReply(error); }

}  // namespace platform::spooler
