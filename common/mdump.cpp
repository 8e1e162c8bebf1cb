#include "common/mdump.h"

#include "common/string_helpers.h"

namespace mdump {

std::u16string dumpFileName(const std::u16string& folder, const std::u16string& application,
                            const std::u16string& version, const SYSTEMTIME& localTime, int counter) {
  std::u16string path = folder + application + u"(" + version + u")";
  path += formatString(u"(%d-%.2d-%.2d)(%.2d.%.2d.%.2d)", localTime.wYear, localTime.wMonth, localTime.wDay,
                       localTime.wHour, localTime.wMinute, localTime.wSecond);
  path += formatString(u"(%d).dmp", counter);
  return path.size() < kMaxDumpPath ? path : std::u16string();
}

bool isDumpOfApplication(std::u16string_view fileName, std::u16string_view application) {
  const std::u16string prefix = std::u16string(application) + u"(";
  if (fileName.size() < prefix.size()) return false;
  return compareNoCase(std::u16string(fileName.substr(0, prefix.size())).c_str(), prefix.c_str()) == 0;
}

bool hasEnoughFreeSpace(ULONGLONG totalBytes, ULONGLONG freeBytes, double minimumPercent) {
  if (totalBytes == 0) return false;
  return static_cast<double>(freeBytes) / static_cast<double>(totalBytes) * 100.0 >= minimumPercent;
}

}  // namespace mdump
