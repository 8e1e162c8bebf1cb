// File transfer on a transport:
//   sender:   u32 size S, u16 name bytes N | N bytes of UTF-16BE name with NUL
//   receiver: 1 byte: 0 already there (done), 1 send it
//   sender:   S bytes in chunks
//   receiver: 1 byte: 1 stored, 2 failed
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/string_helpers.h"
#include "common/trans/plain_name.h"
#include "common/trans/trans.h"
#include "common/trans/utf_converter.h"

namespace trans {

namespace fs = std::filesystem;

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

}  // namespace

bool CTrans::sendFile(std::ifstream file, const std::u16string& fileName, const LogCallback& log) {
  progress_ = 0;
  if (!file.is_open()) {
    logTo(log, "CTrans::sendFile no file handle supplied", 0, LogLevel::Error);
    return false;
  }
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  file.seekg(0, std::ios::beg);
  if (size <= 0) {
    logTo(log, "CTrans::sendFile file size is 0", 0, LogLevel::Error);
    return false;
  }
  if (static_cast<uint64_t>(size) > UINT32_MAX) {
    logTo(log, "CTrans::sendFile file is larger than 4 GiB", 0, LogLevel::Error);
    return false;
  }
  const unicode::UTFConverter converter(fileName);
  const auto nameUnits = converter.toUTF16(false, unicode::kBigEndian);
  const size_t nameBytes = converter.getUTF16ByteLength(false) + 2;  // with the NUL unit
  if (nameBytes > kChunkSize) {
    logTo(log, "CTrans::sendFile file name too long", 0, LogLevel::Error);
    return false;
  }
  std::vector<uint8_t> header(6 + nameBytes);
  putLe32(header.data(), static_cast<uint32_t>(size));
  header[4] = static_cast<uint8_t>(nameBytes);
  header[5] = static_cast<uint8_t>(nameBytes >> 8);
  std::copy_n(reinterpret_cast<const uint8_t*>(nameUnits.get()), nameBytes, header.begin() + 6);
  if (!sendAll(header.data(), header.size())) return false;

  uint8_t answer = 0xFF;
  if (readByte(&answer) && answer == 0) {
    logTo(log, "CTrans::sendFile Client will not accept the file", 0, LogLevel::Information);
    return true;
  }
  std::vector<char> chunk(kFileIoSize);
  for (uint64_t sent = 0; sent < static_cast<uint64_t>(size);) {
    file.read(chunk.data(), static_cast<std::streamsize>(std::min<uint64_t>(chunk.size(), size - sent)));
    const size_t got = static_cast<size_t>(file.gcount());
    if (got == 0) break;
    // Sent in chunks of at most kChunkSize, as the protocol has it.
    bool ok = true;
    for (size_t at = 0; ok && at < got;) {
      size_t done = 0;
      ok = sendAll(chunk.data() + at, std::min(got - at, kChunkSize), &done);
      at += done;
      sent += done;
      progress_ += done;
    }
    if (!ok) break;
  }
  file.close();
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
  const bool acceptable = isPlainName(stored) && (received.empty() || isPlainName(received));
  fileName = stored;

  // Any failure after the first answer still reads the content and answers
  // 2, so the peer stays in step with us.
  auto refuse = [&](uint64_t unread) {
    discard(unread);
    sendByte(2);
    return false;
  };

  fs::path target;
  std::error_code ec;
  if (acceptable) {
    try {
      target = folder.empty() ? fs::path(stored) : fs::path(folder) / fs::path(stored);
    } catch (const std::exception&) {
      target.clear();
    }
  }
  if (target.empty()) {
    logTo(log, "CTrans::receiveFile refused file name (" + forLog(stored) + ")", 0, LogLevel::Error);
    sendByte(1);
    return refuse(size);
  }

  const bool exists = fs::exists(target, ec);
  if (exists && fs::is_regular_file(target, ec) && fs::file_size(target, ec) == size) {
    if (newFile) *newFile = false;
    sendByte(0);
    return true;
  }
  sendByte(1);
  if (exists && !fs::is_regular_file(target, ec)) {
    logTo(log, "CTrans::receiveFile target is not a file (" + forLog(target.u16string()) + ")", 0, LogLevel::Error);
    return refuse(size);
  }
  if (exists) {
    logTo(log, "CTrans::receiveFile file exists but is wrong size, will accept file transfer and overwrite", 0,
          LogLevel::Error);
  }
  if (newFile) *newFile = !exists;

  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) {
    logTo(log, "CTrans::receiveFile cannot create file (" + forLog(target.u16string()) + ")", 0, LogLevel::Error);
    return refuse(size);
  }
  std::vector<char> chunk(kFileIoSize);
  for (uint32_t got = 0; got < size;) {
    const size_t want = std::min<size_t>(size - got, chunk.size());
    if (!receiveAll(chunk.data(), want, timeouts_.receive)) {
      logTo(log, "CTrans::receiveFile iGetData failed", WSAGetLastError(), LogLevel::Warning);
      sendByte(2);
      out.close();
      fs::remove(target, ec);
      return false;
    }
    out.write(chunk.data(), static_cast<std::streamsize>(want));
    got += static_cast<uint32_t>(want);
    if (got == size) out.close();
    if (!out) {
      logTo(log, "CTrans::receiveFile file fwrite failed (" + forLog(target.u16string()) + ")", 0, LogLevel::Error);
      out.close();
      fs::remove(target, ec);
      return refuse(size - got);
    }
    progress_ += want;
  }
  if (size == 0) out.close();
  sendByte(1);
  return true;
}

}  // namespace trans
