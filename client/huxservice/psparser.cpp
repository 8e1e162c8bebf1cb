/*
 * Runs an external probe over a filtered temporary copy of a print job and keeps the page counts
 * in a block owned by the calling thread. psparserInit makes that block, so psparserAnalyse and
 * the getters must run on the same thread. An analysis shortens both paths, scans the colour
 * model, writes the copy, runs the probe and deletes the copy. The probe answers through a named
 * pipe that a second thread reads, so that the caller can wait with a time-out. One module shared
 * by all threads numbers the pipes and lives until its last reference is given back.
 */
#include "client/huxservice/psparser.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string_view>

#include "client/huxservice/ps_inspection.h"
#include "common/probe_record.h"
#include "common/scoped_handle.h"
#include "common/string_helpers.h"

namespace client {
namespace {

constexpr int32_t kResultFailed = 0, kResultCopyFailed = -7, kResultNoShortPath = -8, kResultTimeOut = -9,
                  kResultException = -10, kResultNotStarted = -11;
constexpr int32_t kColourDefault = 2, kColourGray = 3;
constexpr size_t kNarrowPathBuffer = 260;
constexpr DWORD kTempFolderBuffer = 246;
constexpr size_t kCopyBlock = 8192;
constexpr std::string_view kDctFilter = "filter dup /DCTDecode";
// Names taken by someone else are passed over, a few at most.
constexpr int kPipeNameAttempts = 16;
// After the probe is ended, its reader ends at once; this only bounds a
// fault.
constexpr DWORD kReaderEndWait = 10000;

// After a time-out both counts are -1, so psparserGetMonoPages gives -1 and psparserGetColorPages
// -1 - (-1) = 0; the counts have a meaning only beside a success code.
struct ResultBlock {
  int32_t pages = 0;
  int32_t greyPages = 0;
  int32_t result = 0;
  int32_t colourModel = 0;
};

// counterLock guards pipeCounter alone; references changes under g_moduleLock. pipeSecurity is
// borrowed: it is not freed with the module and must stay valid as long as analyses run.
struct Module {
  std::mutex counterLock;
  uint32_t pipeCounter = 0;
  SECURITY_ATTRIBUTES* pipeSecurity = nullptr;
  int references = 0;
};

// Held for every change of g_module and of its reference count, so that one thread cannot delete
// the module while another is taking a reference.
std::mutex g_moduleLock;
Module* g_module = nullptr;
thread_local std::unique_ptr<ResultBlock> t_block;

// ---- Paths ----------------------------------------------------------------

// The short form's narrow text, when both can be had.
struct NarrowPath {
  int32_t failure = 0;  // 0 when the path is good
  std::u16string shortPath;
};

// GetShortPathNameW returns the needed size when the buffer is too small, so a length of MAX_PATH
// or more means that nothing usable was written.
NarrowPath shortNarrowPath(const std::u16string& path) {
  WCHAR buffer[MAX_PATH] = {};
  const DWORD length = GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {kResultNoShortPath, {}};
  std::u16string shortPath(buffer, length);
  try {
    // Counted in UTF-8 bytes with room for a terminator: 259 bytes pass, while 130 characters of
    // two bytes each make 260 and are refused.
    if (wideToUtf8(shortPath).size() >= kNarrowPathBuffer) return {kResultFailed, {}};  // never cut
  } catch (const std::range_error&) {
    return {kResultFailed, {}};
  }
  // 1 marks a good path and is what analyse tests for; 0 cannot, being kResultFailed.
  return {1, shortPath};
}

// Empty on failure or when the path does not fit; the limit leaves room for a file name in the
// MAX_PATH buffer of copyJobWithoutDctFilter.
std::u16string temporaryFolder() {
  WCHAR folder[kTempFolderBuffer] = {};
  const DWORD length = GetTempPathW(kTempFolderBuffer, folder);
  if (length == 0 || length >= kTempFolderBuffer) return {};
  return std::u16string(folder, length);
}

// Empty text succeeds without a call, and a short write counts as a failure.
bool writeAll(HANDLE file, std::string_view bytes) {
  DWORD written = 0;
  return bytes.empty() ||
         (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size());
}

// Copies the job with every occurrence of the filter taken out, also one
// that two blocks share.
bool copyWithoutFilter(HANDLE from, HANDLE to) {
  // Bytes read but not yet written; at most 20 of them are carried from one block to the next.
  std::string pending;
  std::array<char, kCopyBlock> block{};
  DWORD got = 0;
  while (ReadFile(from, block.data(), static_cast<DWORD>(block.size()), &got, nullptr) && got > 0) {
    pending.append(block.data(), got);
    std::string out;
    size_t position = 0;
    for (size_t hit; (hit = pending.find(kDctFilter, position)) != std::string::npos; position = hit + kDctFilter.size())
      out.append(pending, position, hit - position);
    // The last bytes may begin an occurrence that the next block ends.
    const size_t keep = kDctFilter.size() - 1;
    // The filter is 21 characters long, so 20 bytes are held back: from 8192 bytes without a hit,
    // 8172 are written. With a hit at 8164, position is 8185 and wins over 8172; otherwise the
    // tail of the removed filter would stay in pending.
    const size_t keepFrom = std::max(position, pending.size() > keep ? pending.size() - keep : size_t{0});
    out.append(pending, position, keepFrom - position);
    pending.erase(0, keepFrom);
    if (!writeAll(to, out)) return false;
  }
  // The remainder is shorter than the filter and so cannot hold a whole one.
  return writeAll(to, pending);
}

// ---- The probe run ----------------------------------------------------------

// What the reader thread shares with the analysis; it lives as long as
// either needs it.
struct ProbeReading {
  ScopedHandle pipe;
  // Set before the reader thread is created and not changed afterwards, so the reader needs no
  // lock for it.
  DWORD probeProcessId = 0;
  probe::ProbeResult result;
};

// The record comes from the probe this run started, or is not taken.
DWORD WINAPI threadReadRenderProbeResult(LPVOID parameter) {
  // The thread takes its own share and frees the heap-held one it was passed. Pipe and result
  // therefore stay valid even if runRenderProbe returns while the reader is still running.
  std::shared_ptr<ProbeReading> reading(*static_cast<std::shared_ptr<ProbeReading>*>(parameter));
  delete static_cast<std::shared_ptr<ProbeReading>*>(parameter);
  const HANDLE pipe = reading->pipe.get();
  // These values stand as the answer whenever a step below returns early.
  reading->result = {-1, -1, 0};
  // The probe is started before this thread, so it may have connected already; ConnectNamedPipe
  // then fails with ERROR_PIPE_CONNECTED, which is a success here.
  if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 0;
  ULONG clientProcessId = 0;
  if (!GetNamedPipeClientProcessId(pipe, &clientProcessId) || clientProcessId != reading->probeProcessId) return 0;
  std::array<uint8_t, 64> message{};
  DWORD got = 0;
  // In message mode a record longer than the buffer makes ReadFile fail, so it is dropped and not
  // taken in part.
  if (!ReadFile(pipe, message.data(), static_cast<DWORD>(message.size()), &got, nullptr)) return 0;
  if (auto record = probe::decodeRecord(message.data(), got)) reading->result = *record;
  return 0;
}

// The run's pipe: one instance, ours from the start.
ScopedHandle createProbePipe(Module& module, std::u16string& name) {
  for (int attempt = 0; attempt < kPipeNameAttempts; ++attempt) {
    uint32_t number = 0;
    {
      // Concurrent analyses draw different numbers. A name that already exists makes the
      // first-instance flag fail the creation, and the next attempt moves on to the next number.
      std::lock_guard lock(module.counterLock);
      number = module.pipeCounter++;
    }
    name = std::u16string(probe::kPipeNamePrefix) + utf8ToWide(std::to_string(number));
    ScopedHandle pipe(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, probe::kRecordSize,
                                       probe::kRecordSize, 0, module.pipeSecurity));
    if (pipe.valid()) return pipe;
  }
  return {};
}

// The program is named apart from the command line, so that a folder with
// blanks can never name another program.
bool startRenderProbe(const std::u16string& installDir, const std::u16string& pipeName,
                      const std::u16string& jobCopy, PROCESS_INFORMATION& process) {
  const std::u16string program = installDir + u"\\renderprobe.exe";
  std::u16string commandLine = u"\"" + program + u"\" " + pipeName + u" \"" + jobCopy + u"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // CreateProcessW may write into the command line, hence a modifiable string and not a literal.
  return CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process) != FALSE;
}

// A reader still waiting for a client takes one, ours, and finds it is not
// the probe.
void releaseWaitingReader(const std::u16string& pipeName) {
  // Opening is enough, and the handle closes on return. If the probe holds the only instance this
  // open fails, but then the reader is past its connect and ends when the terminated probe's end
  // of the pipe closes.
  ScopedHandle client(CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
}

// The order matters: the pipe exists before the probe that opens it, and the reader starts once
// the probe's process id is known.
int32_t runRenderProbe(Module& module, ResultBlock& block, const std::u16string& installDir,
                       const std::u16string& jobCopy, DWORD timeoutMs) {
  auto reading = std::make_shared<ProbeReading>();
  std::u16string pipeName;
  reading->pipe = createProbePipe(module, pipeName);
  if (!reading->pipe.valid()) return kResultNotStarted;
  PROCESS_INFORMATION started{};
  if (!startRenderProbe(installDir, pipeName, jobCopy, started)) return kResultNotStarted;
  ScopedHandle probeProcess(started.hProcess), probeThread(started.hThread);
  reading->probeProcessId = started.dwProcessId;

  const ULONGLONG start = GetTickCount64();
  ScopedHandle reader(CreateThread(nullptr, 0, threadReadRenderProbeResult,
                                   new std::shared_ptr<ProbeReading>(reading), 0, nullptr));
  if (!reader.valid()) {
    TerminateProcess(probeProcess.get(), 1);
    return kResultNotStarted;
  }
  const bool answered = WaitForSingleObject(reader.get(), timeoutMs) == WAIT_OBJECT_0;
  const ULONGLONG spent = GetTickCount64() - start;
  // The exit wait gets only what the answer left of the time-out: with 60000 ms and an answer
  // after 45000, 15000 remain. Without an answer it is 0 and the probe is ended at once.
  const DWORD rest = answered && spent < timeoutMs ? static_cast<DWORD>(timeoutMs - spent) : 0;
  // The probe exits once it has written; one that lingers is ended.
  if (WaitForSingleObject(probeProcess.get(), rest) != WAIT_OBJECT_0) {
    TerminateProcess(probeProcess.get(), 1);
    WaitForSingleObject(probeProcess.get(), kReaderEndWait);
  }
  if (!answered) {
    // The reader may still block in ConnectNamedPipe, which ending the probe does not release if
    // it never connected.
    releaseWaitingReader(pipeName);
    WaitForSingleObject(reader.get(), kReaderEndWait);
    block.pages = block.greyPages = -1;
    return kResultTimeOut;
  }
  // The reader has ended by now, so its result is final and can be read without a lock.
  block.pages = reading->result.pages;
  block.greyPages = reading->result.greyPages;
  return reading->result.result;
}

int32_t analyse(Module& module, const std::u16string& installDir, const std::u16string& jobPath, DWORD timeoutMs) {
  const NarrowPath folder = shortNarrowPath(installDir);
  if (folder.failure != 1) return folder.failure;
  const NarrowPath job = shortNarrowPath(jobPath);
  if (job.failure != 1) return job.failure;
  ResultBlock* block = t_block.get();
  // No block means that psparserInit did not run on this thread, or that psparserCleanup already
  // has.
  if (!block) return kResultFailed;
  block->result = 0;
  block->colourModel = scanColorModel(job.shortPath);
  const std::u16string copy = copyJobWithoutDctFilter(job.shortPath);
  if (copy.empty()) return kResultCopyFailed;
  const int32_t result = runRenderProbe(module, *block, folder.shortPath, copy, timeoutMs);
  DeleteFileW(copy.c_str());
  block->result = result;
  // A job that selects grey prints every page grey: 12 pages of which the probe found 5 grey
  // become 12 grey and 0 colour.
  if (result == probe::kSuccess && block->colourModel == kColourGray) block->greyPages = block->pages;
  return result;
}

}  // namespace

// The grey feature counts only up to the first line holding "%%EndSetup", so a selection made
// later for single pages does not change the answer. Without a match the job is taken as colour.
int32_t scanColorModel(const std::u16string& jobPath) {
  FileTextStream job(jobPath);
  std::string line;
  while (readBoundedLine(job, line, kCopyBlock)) {
    if (line.find("%%BeginFeature: *ColorModel Gray") != std::string::npos) return kColourGray;
    if (line.find("%%EndSetup") != std::string::npos) break;
  }
  return kColourDefault;
}

std::u16string copyJobWithoutDctFilter(const std::u16string& jobPath) {
  const std::u16string folder = temporaryFolder();
  if (folder.empty()) return {};
  WCHAR copyPath[MAX_PATH] = {};
  // With 0 as its number GetTempFileNameW also creates the file, which is why it is opened with
  // TRUNCATE_EXISTING below and must be deleted on failure.
  if (GetTempFileNameW(folder.c_str(), u"Tkr", 0, copyPath) == 0) return {};
  // Both handles close with the inner scope: the copy is opened without sharing, so neither the
  // deletion nor the probe could open it before that.
  bool copied = false;
  {
    ScopedHandle from(CreateFileW(jobPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    ScopedHandle to(
        CreateFileW(copyPath, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    copied = from.valid() && to.valid() && copyWithoutFilter(from.get(), to.get());
  }
  if (copied) return copyPath;
  DeleteFileW(copyPath);
  return {};
}

PsParserHandle psparserInit(SECURITY_ATTRIBUTES* probePipeSecurity) {
  std::lock_guard lock(g_moduleLock);
  try {
    if (!g_module) {
      g_module = new Module;
      g_module->pipeSecurity = probePipeSecurity;
    }
    t_block = std::make_unique<ResultBlock>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // Counted only after both allocations succeeded, so a null return owes no psparserCleanup.
  ++g_module->references;
  return g_module;
}

int32_t psparserAnalyse(PsParserHandle module, const std::u16string& installDir, const std::u16string& jobPath,
                        DWORD timeoutMs) {
  // No exception leaves this function; a failed allocation anywhere in the run becomes a result
  // code too.
  try {
    if (!module) return kResultFailed;
    return analyse(*static_cast<Module*>(module), installDir, jobPath, timeoutMs);
  } catch (...) {
    return kResultException;
  }
}

int32_t psparserGetColorModel() { return t_block ? t_block->colourModel : kPsParserNoResultBlock; }
int32_t psparserGetColorPages() { return t_block ? t_block->pages - t_block->greyPages : kPsParserNoResultBlock; }
int32_t psparserGetMonoPages() { return t_block ? t_block->greyPages : kPsParserNoResultBlock; }

void psparserCleanup(PsParserHandle module) {
  std::lock_guard lock(g_moduleLock);
  // The calling thread's block goes even when the handle is null or no longer current; only the
  // current handle gives back a reference. Each successful psparserInit therefore needs exactly
  // one cleanup, on its own thread.
  t_block.reset();
  if (!module || module != g_module) return;
  if (--g_module->references == 0) {
    delete g_module;
    g_module = nullptr;
  }
}

}  // namespace client
