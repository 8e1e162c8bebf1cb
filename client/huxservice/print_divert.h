// The divert of a job file that this computer holds for a hand-over (the
// "<job id>.velmora.h" file in the spool folder) into a folder below the
// divert folder, together with a block of data the server sends along: as
// two files (a copy of the job file and the block file) or as one file (the
// block followed by the job's bytes). The server's command 54 asks for it;
// command 55 carries the answer.
#pragma once

#include <cstdint>
#include <string>

namespace trans {
class CHUXCommClass;
struct PrintDivert;
}  // namespace trans

namespace client {

// The answer of command 55.
enum PrintDivertAnswer : uint16_t {
  kDivertNothingDone = 0,   // a mode other than 1 and 2
  kDivertDone = 1,
  kDivertJobFileMissing = 2,  // mode 2: the job file cannot be opened
  kDivertCopyFailed = 3,      // a copy or a write failed; an existing target is kept
  kDivertCannotCreate = 4,    // the block or temporary file cannot be created, or a name is refused
  kDivertOff = 5,             // no divert folder is configured
};

struct PrintDivertFolders {
  std::u16string spoolFolder;   // where the job file is
  std::u16string divertFolder;  // the printDivertTargetDirectory setting; empty: diverting is off
  std::u16string tempFolder;    // the service's temporary folder
};

// Runs one divert to its answer. The job id must be one plain name, and the
// folder, target and block names relative paths that stay below the divert
// folder (no drive, no root, no ":", no ".." part); otherwise nothing is
// touched and the answer is kDivertCannotCreate. The job file stays where it
// is.
PrintDivertAnswer divertPrintJob(const trans::PrintDivert& divert, const PrintDivertFolders& folders);

// Command 54 on its accepted connection: reads it, diverts, and sends the
// answer with the job id to the address the command names. A command that
// cannot be read is not answered.
void storePrintDivert(trans::CHUXCommClass& command, const std::u16string& spoolFolder,
                      const std::u16string& divertFolder, const std::u16string& tempFolder);

}  // namespace client
