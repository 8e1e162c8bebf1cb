// The SetupAPI calls over InfFile: handles, line contexts and the buffer
// size protocol of the text calls.
#include <errhandlingapi.h>
#include <platform/handles.h>
#include <platform/paths.h>
#include <platform/text.h>
#include <setupapi.h>
#include <winerror.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "inf_file.h"

namespace {

using platform::setupapi::InfFile;
using platform::setupapi::InfLine;

// What an HINF stands for. The mutex guards inf, which an append can change while another thread
// reads it.
struct OpenInf : platform::KernelObject {
  explicit OpenInf(InfFile file) : inf(std::move(file)) {}
  std::mutex mutex;
  InfFile inf;
};

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Sets the error itself, so callers just return their own failure value. The shared pointer keeps
// the object alive through the call even if the handle is closed meanwhile.
std::shared_ptr<OpenInf> infOf(HINF handle) {
  auto inf = platform::lookupHandleAs<OpenInf>(handle);
  if (!inf) SetLastError(ERROR_INVALID_HANDLE);
  return inf;
}

std::optional<InfFile> readInf(PCWSTR fileName, DWORD* error, PUINT errorLine) {
  unsigned long pathError = 0;
  const auto host = platform::hostPath(fileName, &pathError);
  // The error goes out through the parameter, not SetLastError; a path error of 0 means no
  // particular reason was given.
  if (!host) {
    *error = pathError ? static_cast<DWORD>(pathError) : ERROR_PATH_NOT_FOUND;
    return std::nullopt;
  }
  return InfFile::read(*host, error, errorLine);
}

// The line a context names, or null with the error set.
const InfLine* lineOf(const OpenInf& open, const INFCONTEXT& context) {
  // The context is a plain struct in the caller's hands, so both of its numbers are checked before
  // use. The caller holds the mutex, and must keep it as long as it uses the returned pointer.
  if (context.Section >= open.inf.sectionCount()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto& lines = open.inf.sectionAt(context.Section).lines;
  if (context.Line >= lines.size()) {
    SetLastError(ERROR_LINE_NOT_FOUND);
    return nullptr;
  }
  return &lines[context.Line];
}

// Field 0 is the key of a keyed line, else its first value.
const std::u16string* fieldOf(const InfLine& line, DWORD index) {
  if (index == 0) {
    if (line.hasKey) return &line.key;
    return line.values.empty() ? nullptr : &line.values[0];
  }
  // Values count from 1 here: with two values, index 2 is the last and index 3 gives null.
  return index <= line.values.size() ? &line.values[index - 1] : nullptr;
}

// Sizes are in characters and include the terminator: "@laser5.dll" has 11 and needs 12.
BOOL answerText(const std::u16string& text, PWSTR buffer, DWORD size, PDWORD required) {
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  // Written before the checks, so a caller whose buffer is too small learns the size to retry
  // with.
  if (required) *required = needed;
  // No buffer means the caller is asking for the size alone, which succeeds.
  if (!buffer) return TRUE;
  if (size < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[text.size()] = u'\0';
  return TRUE;
}

// The first line from `from` on whose key equals `key` (any line for a null
// key).
BOOL findFrom(HINF handle, size_t section, size_t from, PCWSTR key, PINFCONTEXT context) {
  // A start at or past the last line finds nothing and gives ERROR_LINE_NOT_FOUND, which is how a
  // walk over a section ends. The context is written on success alone, after the arguments were
  // taken by value, so input and output may be the same struct.
  auto open = infOf(handle);
  if (!open) return FALSE;
  std::lock_guard lock(open->mutex);
  if (section >= open->inf.sectionCount()) return fail(ERROR_INVALID_PARAMETER);
  const auto& lines = open->inf.sectionAt(section).lines;
  for (size_t i = from; i < lines.size(); ++i) {
    // With a key given, keyless lines are passed over even if their first value equals it.
    if (key && !(lines[i].hasKey && platform::equalsNoCase(lines[i].key, key))) continue;
    *context = INFCONTEXT{handle, handle, static_cast<UINT>(section), static_cast<UINT>(i)};
    return TRUE;
  }
  return fail(ERROR_LINE_NOT_FOUND);
}

// The lock is released on return, yet the number stays usable, because an append does not renumber
// the sections already there. A null name counts as a section that is not found.
std::optional<size_t> sectionOf(HINF handle, PCWSTR section) {
  auto open = infOf(handle);
  if (!open) return std::nullopt;
  std::lock_guard lock(open->mutex);
  const auto index = section ? open->inf.sectionIndex(section) : std::nullopt;
  if (!index) SetLastError(ERROR_SECTION_NOT_FOUND);
  return index;
}

}  // namespace

HINF SetupOpenInfFileW(PCWSTR FileName, PCWSTR /*InfClass*/, DWORD InfStyle, PUINT ErrorLine) {
  if (!FileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  DWORD error = 0;
  auto inf = readInf(FileName, &error, ErrorLine);
  if (!inf) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // This style demands a [Version] section with a Signature key; the signature's value is not
  // looked at. A file without [Version] walks the empty list and fails the same way.
  if (InfStyle & INF_STYLE_WIN4) {
    const auto* version = inf->section(u"Version");
    bool signed_ = false;
    for (const auto& line : version ? version->lines : std::vector<InfLine>{})
      signed_ = signed_ || (line.hasKey && platform::equalsNoCase(line.key, u"Signature"));
    if (!signed_) {
      SetLastError(ERROR_WRONG_INF_STYLE);
      return INVALID_HANDLE_VALUE;
    }
  }
  SetLastError(ERROR_SUCCESS);
  return platform::insertHandle(std::make_shared<OpenInf>(std::move(*inf)));
}

BOOL SetupOpenAppendInfFileW(PCWSTR FileName, HINF InfHandle, PUINT ErrorLine) {
  auto open = infOf(InfHandle);
  if (!open) return FALSE;
  // Windows paths, as readInf expects. The folder of the INF is a host path, so layout names
  // joined to it are converted back. With no file name and no LayoutFile line the list stays empty
  // and the call succeeds.
  std::vector<std::u16string> files;
  {
    std::lock_guard lock(open->mutex);
    if (FileName) {
      files.emplace_back(FileName);
    } else if (const auto* version = open->inf.section(u"Version")) {
      // The layout files, found beside the INF.
      for (const auto& line : version->lines)
        if (line.hasKey && platform::equalsNoCase(line.key, u"LayoutFile"))
          for (const auto& name : line.values)
            files.push_back(platform::windowsPath(open->inf.folder() / platform::toUtf8(name)));
    }
  }
  // Files are read without the lock, which is taken just for the merge, so other calls on the
  // handle need not wait for the disk. If one file fails, those merged before it stay.
  for (const auto& file : files) {
    DWORD error = 0;
    auto other = readInf(file.c_str(), &error, ErrorLine);
    if (!other) return fail(error);
    std::lock_guard lock(open->mutex);
    open->inf.append(*other);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

void SetupCloseInfFile(HINF InfHandle) {
  // Removed only if it looks up as an open INF, so this call does not close a handle of another
  // kind.
  if (platform::lookupHandleAs<OpenInf>(InfHandle)) platform::removeHandle(InfHandle);
}

LONG SetupGetLineCountW(HINF InfHandle, PCWSTR Section) {
  const auto index = sectionOf(InfHandle, Section);
  // -1 tells a failure from a section that exists but has no lines, which gives 0.
  if (!index) return -1;
  auto open = infOf(InfHandle);
  std::lock_guard lock(open->mutex);
  return static_cast<LONG>(open->inf.sectionAt(*index).lines.size());
}

BOOL SetupGetLineByIndexW(HINF InfHandle, PCWSTR Section, DWORD Index, PINFCONTEXT Context) {
  if (!Context) return fail(ERROR_INVALID_PARAMETER);
  const auto index = sectionOf(InfHandle, Section);
  if (!index) return FALSE;
  INFCONTEXT found{};
  // With a null key the first line from Index on is line Index itself, or there is none. The local
  // copy leaves the caller's context untouched on failure.
  if (!findFrom(InfHandle, *index, Index, nullptr, &found) || found.Line != Index) return fail(ERROR_LINE_NOT_FOUND);
  *Context = found;
  return TRUE;
}

BOOL SetupFindFirstLineW(HINF InfHandle, PCWSTR Section, PCWSTR Key, PINFCONTEXT Context) {
  if (!Context) return fail(ERROR_INVALID_PARAMETER);
  const auto index = sectionOf(InfHandle, Section);
  return index ? findFrom(InfHandle, *index, 0, Key, Context) : FALSE;
}

BOOL SetupFindNextLine(PINFCONTEXT ContextIn, PINFCONTEXT ContextOut) {
  if (!ContextIn || !ContextOut) return fail(ERROR_INVALID_PARAMETER);
  // Goes on behind the current line, whatever its key; SetupFindNextMatchLineW adds the key test.
  return findFrom(ContextIn->Inf, ContextIn->Section, ContextIn->Line + 1, nullptr, ContextOut);
}

BOOL SetupFindNextMatchLineW(PINFCONTEXT ContextIn, PCWSTR Key, PINFCONTEXT ContextOut) {
  if (!ContextIn || !ContextOut) return fail(ERROR_INVALID_PARAMETER);
  return findFrom(ContextIn->Inf, ContextIn->Section, ContextIn->Line + 1, Key, ContextOut);
}

DWORD SetupGetFieldCount(PINFCONTEXT Context) {
  if (!Context) return 0;
  auto open = infOf(Context->Inf);
  if (!open) return 0;
  std::lock_guard lock(open->mutex);
  const InfLine* line = lineOf(*open, *Context);
  // The key is not counted: "Maker = Models, NTx86, NTamd64" gives 3, its fields 1 to 3.
  return line ? static_cast<DWORD>(line->values.size()) : 0;
}

BOOL SetupGetStringFieldW(PINFCONTEXT Context, DWORD FieldIndex, PWSTR ReturnBuffer, DWORD ReturnBufferSize,
                          PDWORD RequiredSize) {
  if (!Context) return fail(ERROR_INVALID_PARAMETER);
  auto open = infOf(Context->Inf);
  if (!open) return FALSE;
  std::lock_guard lock(open->mutex);
  const InfLine* line = lineOf(*open, *Context);
  if (!line) return FALSE;
  const std::u16string* field = fieldOf(*line, FieldIndex);
  if (!field) return fail(ERROR_INVALID_PARAMETER);
  return answerText(*field, ReturnBuffer, ReturnBufferSize, RequiredSize);
}

BOOL SetupGetIntField(PINFCONTEXT Context, DWORD FieldIndex, PINT IntegerValue) {
  // Room for 63 characters; a longer field fails with ERROR_INSUFFICIENT_BUFFER from the text
  // call.
  WCHAR text[64];
  if (!IntegerValue || !SetupGetStringFieldW(Context, FieldIndex, text, 64, nullptr)) return FALSE;
  const std::string narrow = platform::toUtf8(text);
  char* end = nullptr;
  // Base 0 reads the prefix: "12" is 12, "0x10" is 16 and "010" is 8.
  const long value = std::strtol(narrow.c_str(), &end, 0);
  // Anything left behind the number, as in "12a", is refused. An empty field needs its own test,
  // since strtol then stops at the terminator with 0.
  if (narrow.empty() || *end) return fail(ERROR_INVALID_DATA);
  *IntegerValue = static_cast<INT>(value);
  return TRUE;
}

BOOL SetupGetLineTextW(PINFCONTEXT Context, HINF InfHandle, PCWSTR Section, PCWSTR Key, PWSTR ReturnBuffer,
                       DWORD ReturnBufferSize, PDWORD RequiredSize) {
  INFCONTEXT found{};
  if (Context) {
    // A context wins over handle, section and key. The search in the other branch takes and
    // releases the mutex itself, so it has to run before the lock below: a std::mutex cannot be
    // locked twice by one thread.
    found = *Context;
  } else if (!SetupFindFirstLineW(InfHandle, Section, Key, &found)) {
    return FALSE;
  }
  auto open = infOf(found.Inf);
  if (!open) return FALSE;
  std::lock_guard lock(open->mutex);
  const InfLine* line = lineOf(*open, found);
  if (!line) return FALSE;
  std::u16string text;
  // The values are joined by bare commas, without the key and without restoring quotes:
  // "CopyFiles=@laser5.dll, Common" gives "@laser5.dll,Common".
  for (size_t i = 0; i < line->values.size(); ++i) text += (i ? u"," : u"") + line->values[i];
  return answerText(text, ReturnBuffer, ReturnBufferSize, RequiredSize);
}
