/*
 * Copies a held job file into a folder below the divert folder and adds the server's block to it,
 * either as a second file or in front of the job's bytes. storePrintDivert reads the command and
 * hands it to divertPrintJob, which checks mode and names, builds the paths and runs one of the
 * two mode functions. The names must pass their checks before pathsOf runs, because joinPath
 * merely concatenates. Nothing is remembered between calls; the outcome travels back as the answer
 * code.
 */
#include "client/huxservice/print_divert.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "client/huxservice/print_job.h"
#include "common/scoped_handle.h"
#include "common/string_helpers.h"
#include "common/trans/chux_comm_class.h"
#include "common/trans/plain_name.h"
#include "common/trans/records.h"

namespace client {
namespace {

constexpr DWORD kAppendPiece = 8192;

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// A folder that already ends in a separator gets no second one. This matters when folderName is
// empty: "D:\out" joined with "" gives "D:\out\", and the file name then follows directly.
std::u16string joinPath(const std::u16string& folder, const std::u16string& name) {
  if (!folder.empty() && isSeparator(folder.back())) return folder + name;
  return folder + u"\\" + name;
}

// A part made only of dots ("..", "...", with trailing blanks that Windows
// drops) climbs out of its folder.
bool climbsOut(std::u16string_view part) {
  while (!part.empty() && part.back() == u' ') part.remove_suffix(1);
  // A single "." passes, since it stays in the same folder; an empty part passes too.
  return part.size() >= 2 && std::all_of(part.begin(), part.end(), [](char16_t c) { return c == u'.'; });
}

// A name that stays below the folder it is appended to: no root or UNC
// prefix, no drive or stream (":"), no NUL that would cut it short, and no
// part that climbs out.
bool staysBelow(const std::u16string& name) {
  if (!name.empty() && isSeparator(name.front())) return false;
  // The explicit length 2 keeps the NUL in the search set; a view made from the bare literal would
  // end before it.
  if (name.find_first_of(std::u16string_view(u":\0", 2)) != std::u16string::npos) return false;
  size_t start = 0;
  for (;;) {
    // Both kinds of separator split the name. In "a\..\b" the first part is "a" (start 0, end 1)
    // and the second is ".." (start 2, end 4), which is refused.
    const size_t end = std::find_if(name.begin() + static_cast<std::ptrdiff_t>(start), name.end(), isSeparator) -
                       name.begin();
    if (climbsOut(std::u16string_view(name).substr(start, end - start))) return false;
    if (end == name.size()) return true;
    // After a trailing separator start equals the size, so the next part is empty and the loop
    // ends with true.
    start = end + 1;
  }
}

bool isPlainJobId(const std::string& jobId) {
  try {
    return trans::isPlainName(utf8ToWide(jobId));
  } catch (const std::exception&) {
    return false;  // not UTF-8
  }
}

// WCHAR and char16_t are both 16 bits wide on Windows. The pointer is good only while the text
// lives unchanged.
LPCWSTR wide(const std::u16string& text) { return reinterpret_cast<LPCWSTR>(text.c_str()); }

// CreateFileW reports failure as INVALID_HANDLE_VALUE, which becomes null here so that callers
// need to test only valid(). Others may read the file while it is open, but not write or delete
// it.
ScopedHandle openFile(const std::u16string& path, DWORD access, DWORD disposition) {
  HANDLE file = CreateFileW(wide(path), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return ScopedHandle(file == INVALID_HANDLE_VALUE ? nullptr : file);
}

bool writeAll(HANDLE file, const uint8_t* data, size_t size) {
  while (size > 0) {
    // WriteFile takes a 32-bit count, so a larger buffer goes out in pieces of at most 1 GiB; 2.5
    // GiB takes at least three calls.
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD written = 0;
    // A successful call that wrote nothing counts as a failure, or the loop would never end.
    if (!WriteFile(file, data, piece, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

bool appendFile(HANDLE from, HANDLE to) {
  std::vector<uint8_t> piece(kAppendPiece);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from, piece.data(), kAppendPiece, &got, nullptr)) return false;
    // A successful read of zero bytes is the end of the file.
    if (got == 0) return true;
    if (!writeAll(to, piece.data(), got)) return false;
  }
}

struct DivertPaths {
  std::u16string jobFile, targetFile, blockFile, tempFile;
};

// Job id "42" gives "42.velmora.h" in the spool folder and "42.temp" in the temporary folder. The
// target folder is not created here, so it must already exist.
DivertPaths pathsOf(const trans::PrintDivert& divert, const PrintDivertFolders& folders) {
  const std::u16string jobId = utf8ToWide(divert.jobId);
  const std::u16string targetFolder = joinPath(folders.divertFolder, divert.folderName);
  return {joinPath(folders.spoolFolder, jobId + kDivertedJobSuffix), joinPath(targetFolder, divert.targetFileName),
          joinPath(targetFolder, divert.blockFileName), joinPath(folders.tempFolder, jobId + u".temp")};
}

// Mode 1: a copy of the job file beside the block file.
PrintDivertAnswer divertAsTwoFiles(const trans::PrintDivert& divert, const DivertPaths& paths) {
  // TRUE makes the copy fail rather than replace an existing target. The block file is written
  // even then, and the answer still reports the failed copy.
  const bool copied = CopyFileW(wide(paths.jobFile), wide(paths.targetFile), TRUE) != FALSE;
  const ScopedHandle block = openFile(paths.blockFile, GENERIC_WRITE, CREATE_ALWAYS);
  if (!block.valid()) return kDivertCannotCreate;
  const bool written = writeAll(block.get(), divert.block.data(), divert.block.size());
  return copied && written ? kDivertDone : kDivertCopyFailed;
}

// Mode 2: one file of the block followed by the job's bytes, put together in
// the temporary folder and copied into place only when it is whole.
PrintDivertAnswer divertAsOneFile(const trans::PrintDivert& divert, const DivertPaths& paths) {
  PrintDivertAnswer answer;
  {
    // The inner scope closes both handles before the copy and the delete below; DeleteFileW would
    // fail while the temporary file is still open without delete sharing.
    const ScopedHandle temp = openFile(paths.tempFile, GENERIC_WRITE, CREATE_ALWAYS);
    if (!temp.valid()) return kDivertCannotCreate;
    const ScopedHandle job = openFile(paths.jobFile, GENERIC_READ, OPEN_EXISTING);
    if (!job.valid()) {
      answer = kDivertJobFileMissing;
    } else if (!writeAll(temp.get(), divert.block.data(), divert.block.size()) || !appendFile(job.get(), temp.get())) {
      answer = kDivertCopyFailed;  // a short file is never put in place
    } else {
      answer = kDivertDone;
    }
  }
  if (answer == kDivertDone && !CopyFileW(wide(paths.tempFile), wide(paths.targetFile), TRUE))
    answer = kDivertCopyFailed;
  // Reached after success and failure alike, so no temporary file is left for the next divert.
  DeleteFileW(wide(paths.tempFile));
  return answer;
}

}  // namespace

PrintDivertAnswer divertPrintJob(const trans::PrintDivert& divert, const PrintDivertFolders& folders) {
  // This test comes first, so a command with an unknown mode is also answered with kDivertOff
  // while no divert folder is set.
  if (folders.divertFolder.empty()) return kDivertOff;
  if (divert.mode != 1 && divert.mode != 2) return kDivertNothingDone;
  if (!isPlainJobId(divert.jobId) || !staysBelow(divert.folderName) || !staysBelow(divert.targetFileName) ||
      !staysBelow(divert.blockFileName))
    return kDivertCannotCreate;
  const DivertPaths paths = pathsOf(divert, folders);
  return divert.mode == 1 ? divertAsTwoFiles(divert, paths) : divertAsOneFile(divert, paths);
}

void storePrintDivert(trans::CHUXCommClass& command, const std::u16string& spoolFolder,
                      const std::u16string& divertFolder, const std::u16string& tempFolder) {
  trans::PrintDivert divert;
  if (command.getPrintDivert(divert) != trans::kDone) return;
  const PrintDivertAnswer answer = divertPrintJob(divert, {spoolFolder, divertFolder, tempFolder});
  // The answer carries just the job id and the code, so the block is no longer needed.
  divert.block = {};
  command.sendPrintDivertResult(divert.jobId, answer);
}

}  // namespace client
