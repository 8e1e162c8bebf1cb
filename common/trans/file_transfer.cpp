// File transfer on a transport:
//   sender:   u32 size S, u16 name bytes N | N bytes of UTF-16BE name with NUL
//   receiver: 1 byte: 0 already there (done), 1 send it
//   sender:   S bytes in chunks
//   receiver: 1 byte: 1 stored, 2 failed
#include <windows.h>

#include <algorithm>

#include "common/string_helpers.h"
#include "common/scoped_handle.h"
#include "common/trans/plain_name.h"
#include "common/trans/trans.h"
#include "common/trans/utf_converter.h"

namespace trans {

bool isPlainName(std::u16string_view name) {
  if (name.empty() || name.size() > kMaxPlainNameLength || name == u"." || name == u"..") return false;
  return name.find_first_of(std::u16string_view(u"\\/:\0", 4)) == std::u16string_view::npos;
}

namespace {

void putLe32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The extension of a plain name from its last dot, or ".cab" without one.
std::u16string extensionOf(const std::u16string& name) {
  const size_t dot = name.rfind(u'.');
  return dot == std::u16string::npos ? std::u16string(u".cab") : name.substr(dot);
}

std::u16string withExtension(const std::u16string& name, const std::u16string& extension) {
  const size_t dot = name.rfind(u'.');
  return (dot == std::u16string::npos ? name : name.substr(0, dot)) + extension;
}

std::string forLog(const std::u16string& text) {
  try {
    return wideToUtf8(text);
  } catch (const std::exception&) {
    return wideToNarrowLossy(text);
  }
}

// What is at a path: nothing, a folder, or a file of a size.
struct PathState {
  bool exists = false;
  bool isFile = false;
  uint64_t size = 0;
};

PathState stateOf(const std::u16string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return {};
  const bool isFile = !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  return {true, isFile, (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
}

bool writeAll(HANDLE file, const char* data, size_t size) {
  DWORD written = 0;
  return WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

}  // namespace

bool CTrans::sendFile(HANDLE handle, const std::u16string& fileName, const LogCallback& log) {
  progress_ = 0;
  ScopedHandle file(handle);
  if (!file.valid()) {
    logTo(log, "CTrans::sendFile no file handle supplied", 0, LogLevel::Error);
    return false;
  }
  LARGE_INTEGER fileSize{};
  if (!GetFileSizeEx(file.get(), &fileSize) || fileSize.QuadPart <= 0) {
    logTo(log, "CTrans::sendFile file size is 0", 0, LogLevel::Error);
    return false;
  }
  if (static_cast<uint64_t>(fileSize.QuadPart) > UINT32_MAX) {
    logTo(log, "CTrans::sendFile file is larger than 4 GiB", 0, LogLevel::Error);
    return false;
  }
  const uint32_t size = static_cast<uint32_t>(fileSize.QuadPart);
  const unicode::UTFConverter converter(fileName);
  const auto nameUnits = converter.toUTF16(false, unicode::kBigEndian);
  const size_t nameBytes = converter.getUTF16ByteLength(false) + 2;  // with the NUL unit
  if (nameBytes > kChunkSize) {
    logTo(log, "CTrans::sendFile file name too long", 0, LogLevel::Error);
    return false;
  }
  // Size and name length, then the name: one buffer, so the small header
  // does not wait on its own for an acknowledgement.
  std::vector<uint8_t> header(6 + nameBytes);
  putLe32(header.data(), size);
  header[4] = static_cast<uint8_t>(nameBytes);
  header[5] = static_cast<uint8_t>(nameBytes >> 8);
  std::copy_n(reinterpret_cast<const uint8_t*>(nameUnits.get()), nameBytes, header.begin() + 6);
  if (!sendAll(header.data(), header.size())) return false;

  uint8_t answer = 0xFF;
  if (readByte(&answer) && answer == 0) {
    logTo(log, "CTrans::sendFile Client will not accept the file", 0, LogLevel::Information);
    return true;
  }
  // The file is read in large pieces and each piece handed to the socket
  // whole: a TCP stream carries no chunk boundaries, so the peer sees the
  // same bytes as from chunks of kChunkSize, with far fewer system calls.
  std::vector<char> buffer(kFileIoSize);
  for (uint32_t sent = 0; sent < size;) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<uint64_t>(buffer.size(), size - sent));
    if (!ReadFile(file.get(), buffer.data(), want, &got, nullptr) || got == 0) break;
    size_t done = 0;
    const bool ok = sendAll(buffer.data(), got, &done);
    sent += static_cast<uint32_t>(done);
    progress_ += done;
    if (!ok) break;
  }
  file.reset();
  return readByte(&answer) && answer == 1;
}

bool CTrans::receiveFile(std::u16string& fileName, const std::u16string& folder, bool* newFile,
                         const LogCallback& log) {
  progress_ = 0;
  uint8_t header[6];
  if (!receiveAll(header, sizeof header, timeouts_.receive)) return false;
  const uint32_t size = static_cast<uint32_t>(header[0]) | (static_cast<uint32_t>(header[1]) << 8) |
                        (static_cast<uint32_t>(header[2]) << 16) | (static_cast<uint32_t>(header[3]) << 24);
  const size_t nameBytes = header[4] | (header[5] << 8);
  if (nameBytes > kChunkSize) return false;
  std::u16string received;
  if (nameBytes > 0) {
    std::vector<uint8_t> name(nameBytes);
    if (!receiveAll(name.data(), nameBytes, timeouts_.receive)) return false;
    unicode::UTFConverter converter;
    converter.setUTF16Bytes(name.data(), nameBytes, unicode::kBigEndian);
    received = converter.toWString();
  }

  // The caller's name keeps its stem; the extension comes from the name the
  // peer sent, when it sent one.
  const std::u16string& current = received.empty() ? fileName : received;
  const std::u16string stored = fileName.empty() ? received : withExtension(fileName, extensionOf(current));
  fileName = stored;
  const std::u16string target = folder.empty() ? stored : folder + u"/" + stored;

  // Any failure after the first answer still reads the content and answers
  // 2, so the peer stays in step with us.
  auto refuse = [&](uint64_t unread) {
    discard(unread);
    sendByte(2);
    return false;
  };

  if (!isPlainName(stored) || !(received.empty() || isPlainName(received))) {
    logTo(log, "CTrans::receiveFile refused file name (" + forLog(stored) + ")", 0, LogLevel::Error);
    sendByte(1);
    return refuse(size);
  }

  const PathState existing = stateOf(target);
  if (existing.isFile && existing.size == size) {
    if (newFile) *newFile = false;
    sendByte(0);
    return true;
  }
  sendByte(1);
  if (existing.exists && !existing.isFile) {
    logTo(log, "CTrans::receiveFile target is not a file (" + forLog(target) + ")", 0, LogLevel::Error);
    return refuse(size);
  }
  if (existing.exists) {
    logTo(log, "CTrans::receiveFile file exists but is wrong size, will accept file transfer and overwrite", 0,
          LogLevel::Error);
  }
  if (newFile) *newFile = !existing.exists;

  ScopedHandle out(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.valid()) {
    logTo(log, "CTrans::receiveFile cannot create file (" + forLog(target) + ")", static_cast<int>(GetLastError()),
          LogLevel::Error);
    return refuse(size);
  }
  std::vector<char> buffer(kFileIoSize);
  for (uint32_t got = 0; got < size;) {
    const size_t want = std::min<size_t>(size - got, buffer.size());
    if (!receiveAll(buffer.data(), want, timeouts_.receive)) {
      logTo(log, "CTrans::receiveFile iGetData failed", WSAGetLastError(), LogLevel::Warning);
      sendByte(2);
      out.reset();
      DeleteFileW(target.c_str());
      return false;
    }
    got += static_cast<uint32_t>(want);
    const bool written = writeAll(out.get(), buffer.data(), want) && (got < size || out.close());
    if (!written) {
      logTo(log, "CTrans::receiveFile file fwrite failed (" + forLog(target) + ")", 0, LogLevel::Error);
      out.reset();
      DeleteFileW(target.c_str());
      return refuse(size - got);
    }
    progress_ += want;
  }
  if (!out.close()) {
    DeleteFileW(target.c_str());
    return refuse(0);
  }
  sendByte(1);
  return true;
}

}  // namespace trans
