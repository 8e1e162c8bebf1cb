// The system's message texts, as Windows gives them in English: each ends
// with "\r\n".
#include <errhandlingapi.h>
#include <platform/text.h>
#include <winbase.h>
#include <winerror.h>

#include <map>
#include <optional>
#include <string>

namespace {

// Built once, on first use, and constant afterwards, so threads can search it without a lock. The
// texts carry no line end; messageOf adds it.
const std::map<DWORD, const char*>& systemMessages() {
  static const std::map<DWORD, const char*> messages = {
      {0, "The operation completed successfully."},
      {1, "Incorrect function."},
      {2, "The system cannot find the file specified."},
      {3, "The system cannot find the path specified."},
      {4, "The system cannot open the file."},
      {5, "Access is denied."},
      {6, "The handle is invalid."},
      {8, "Not enough memory resources are available to process this command."},
      {13, "The data is invalid."},
      {14, "Not enough memory resources are available to complete this operation."},
      {18, "There are no more files."},
      {32, "The process cannot access the file because it is being used by another process."},
      {50, "The request is not supported."},
      {53, "The network path was not found."},
      {80, "The file exists."},
      {87, "The parameter is incorrect."},
      {109, "The pipe has been ended."},
      {111, "The file name is too long."},
      {112, "There is not enough space on the disk."},
      {120, "This function is not supported on this system."},
      {122, "The data area passed to a system call is too small."},
      {123, "The filename, directory name, or volume label syntax is incorrect."},
      {126, "The specified module could not be found."},
      {127, "The specified procedure could not be found."},
      {183, "Cannot create a file when that file already exists."},
      {193, "%1 is not a valid Win32 application."},
      {203, "The system could not find the environment option that was entered."},
      {231, "All pipe instances are busy."},
      {232, "The pipe is being closed."},
      {233, "No process is on the other end of the pipe."},
      {234, "More data is available."},
      {259, "No more data is available."},
      {267, "The directory name is invalid."},
      {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
      {997, "Overlapped I/O operation is in progress."},
      {1008, "An attempt was made to reference a token that does not exist."},
      {1009, "The configuration registry database is corrupt."},
      {1056, "An instance of the service is already running."},
      {1060, "The specified service does not exist as an installed service."},
      {1062, "The service has not been started."},
      {1073, "The specified service already exists."},
      {1150, "The specified program requires a newer version of Windows."},
      {1168, "Element not found."},
      {1314, "A required privilege is not held by the client."},
      {1326, "The user name or password is incorrect."},
      {1332, "No mapping between account names and security IDs was done."},
      {1337, "The security ID structure is invalid."},
      {1338, "The security descriptor structure is invalid."},
      {1355, "The specified domain either does not exist or could not be contacted."},
      {1460, "This operation returned because the timeout period expired."},
      {1796, "The specified port is unknown."},
      {1797, "The printer driver is unknown."},
      {1801, "The printer name is invalid."},
      {1802, "The printer already exists."},
      {1905, "The printer has been deleted."},
      {10054, "An existing connection was forcibly closed by the remote host."},
      {10060,
       "A connection attempt failed because the connected party did not properly respond after a period of time, or "
       "established connection failed because connected host has failed to respond."},
      {10061, "No connection could be made because the target machine actively refused it."},
  };
  return messages;
}

// HRESULTs of the Win32 facility (0x8007xxxx) carry a Win32 code.
std::optional<std::string> messageOf(DWORD id) {
  // 0x80070005 becomes 5 and finds "Access is denied."; 0x80004005 has another facility, keeps its
  // full value and is not found.
  if ((id & 0xFFFF0000) == 0x80070000) id &= 0xFFFF;
  auto it = systemMessages().find(id);
  if (it == systemMessages().end()) return std::nullopt;
  return std::string(it->second) + "\r\n";
}

// Fills the inserts %1 ... %99 from an array of string pointers; "%%" is a
// percent sign. Without arguments a text with inserts cannot be formatted.
std::optional<std::string> insertArguments(const std::string& text, DWORD flags, void* arguments, bool wide) {
  // Inserts stay in the text as written, so message 193 still begins with "%1" and no arguments
  // are needed.
  if (flags & FORMAT_MESSAGE_IGNORE_INSERTS) return text;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A percent sign that ends the text has nothing to introduce and is copied like an ordinary
    // character.
    if (text[i] != '%' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[i + 1];
    if (next == '%') {
      out += '%';
      ++i;
    } else if (next >= '1' && next <= '9') {
      // Arguments are read just in their array form. Without the flag the pointer would stand for
      // a va_list, which must not be indexed as an array.
      if (!arguments || !(flags & FORMAT_MESSAGE_ARGUMENT_ARRAY)) return std::nullopt;
      size_t n = next - '0';
      ++i;
      // A second digit belongs to the number: "%12" gives 1, then 1 * 10 + 2 = 12. A third does
      // not, so "%123" is insert 12 followed by "3". Here `i` stops on the last digit used, and
      // the loop's own step moves past it.
      if (i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) n = n * 10 + (text[++i] - '0');
      const auto* array = static_cast<const void* const*>(arguments);
      // Inserts count from one and the array from zero, so %1 reads array[0]. The array's length
      // is unknown here: the caller must supply a valid string for each insert used. Wide strings
      // become UTF-8 because the text is put together in UTF-8.
      out += wide ? platform::toUtf8(static_cast<const char16_t*>(array[n - 1])) : static_cast<const char*>(array[n - 1]);
    } else {
      out += text[i];
    }
  }
  return out;
}

// Shared by both entry points; `Char` decides the type of the output and of the insert strings.
// Sizes and the result count characters, not bytes, and zero means failure with the reason in the
// last error.
template <typename Char>
DWORD formatMessage(DWORD flags, DWORD id, Char* buffer, DWORD size, void* arguments) {
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE)) ||
      !buffer) {
    // Only the system's own table is kept here.
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto message = messageOf(id);
  if (!message) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  auto text = insertArguments(*message, flags, arguments, sizeof(Char) == 2);
  if (!text) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The widest width (0xFF) joins the message into one line without its end.
  if ((flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) == FORMAT_MESSAGE_MAX_WIDTH_MASK && text->ends_with("\r\n"))
    text->resize(text->size() - 2);
  // Converted before the size checks, because the length in UTF-16 units can differ from the
  // length in UTF-8 bytes.
  std::basic_string<Char> out;
  if constexpr (sizeof(Char) == 2)
    out = platform::toUtf16(*text);
  else
    out = *text;

  Char* target = buffer;
  // With this flag `buffer` is really the address of a pointer, which receives the new block, and
  // `size` is the least number of characters to allocate. The caller releases the block with
  // LocalFree.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // For "Access is denied." and its line end, 19 characters, a size of 0 gives 20 units, or 40
    // bytes in the wide form.
    const size_t units = std::max<size_t>(size, out.size() + 1);
    target = static_cast<Char*>(LocalAlloc(LMEM_FIXED, units * sizeof(Char)));
    if (!target) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    *reinterpret_cast<Char**>(buffer) = target;
  } else if (size <= out.size()) {
    // The NUL needs room too: a text of 19 characters fails with size 19 and fits with 20. Nothing
    // has been written to the buffer at this point.
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(out.begin(), out.end(), target);
  target[out.size()] = 0;
  // The count leaves out the NUL.
  return static_cast<DWORD>(out.size());
}

}  // namespace

// The message source and the language are ignored, as the one table is in English.
DWORD FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPSTR lpBuffer, DWORD nSize, void* Arguments) {
  return formatMessage(dwFlags, dwMessageId, lpBuffer, nSize, Arguments);
}

DWORD FormatMessageW(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPWSTR lpBuffer, DWORD nSize, void* Arguments) {
  return formatMessage(dwFlags, dwMessageId, lpBuffer, nSize, Arguments);
}
