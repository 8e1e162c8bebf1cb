/*
 * Keeps the open conversions in one process-wide table, keyed by handle, and turns an export into
 * a call of the Ghostscript renderer. Beginning adds an entry with default options, setting and
 * getting reach it through find, and ending erases it. One mutex guards both the table and the
 * handle counter. An export copies its entry and then works without the mutex; the paths are
 * checked only at that point, not when they are set.
 */
#include "conversions.h"

#include <platform/paths.h>
#include <platform/text.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "ghostscript_render.h"

namespace pstotiff {
namespace {

namespace fs = std::filesystem;

struct Conversion {
  std::string input, output;
  LONG bitsPerComponent = 8;
  LONG xResolution = 72, yResolution = 72;
  LONG compression = 1;
  LONG filePerPage = 0;
};

constexpr LONG kFirstHandle = 0x100;
constexpr size_t kMostConversions = 256;

std::mutex g_lock;
std::map<LONG, Conversion> g_conversions;
LONG g_nextHandle = kFirstHandle;

// The caller must hold g_lock. The pointer is good only while the entry exists, so it must not be
// used after the lock is released.
Conversion* find(LONG handle) {
  auto it = g_conversions.find(handle);
  return it == g_conversions.end() ? nullptr : &it->second;
}

bool inRange(LONG value, LONG low, LONG high) { return value >= low && value <= high; }

// Numbers are checked before they are stored, so a refused one leaves the old setting in force: a
// resolution of 300 by 0 gives kBadValue and changes neither axis. Paths are taken as they come,
// even empty ones.
LONG applyOption(Conversion& c, LONG id, const OptionValue& v) {
  switch (id) {
    case kInputFile:
      c.input = v.text;
      return kDone;
    case kOutputFile:
      c.output = v.text;
      return kDone;
    case kBitsPerComponent:
      if (v.value1 != 8 && v.value1 != 16) return kBadValue;
      c.bitsPerComponent = v.value1;
      return kDone;
    case kResolution:
      if (!inRange(v.value1, 1, 2400) || !inRange(v.value2, 1, 2400)) return kBadValue;
      c.xResolution = v.value1;
      c.yResolution = v.value2;
      return kDone;
    case kCompression:
      if (v.value1 != 1 && v.value1 != 5 && v.value1 != 32773) return kBadValue;
      c.compression = v.value1;
      return kDone;
    case kFilePerPage:
      if (v.value1 != 0 && v.value1 != 1) return kBadValue;
      c.filePerPage = v.value1;
      return kDone;
    default:
      return kUnknownOption;
  }
}

std::optional<OptionValue> readOption(const Conversion& c, LONG id) {
  switch (id) {
    case kInputFile:
      return OptionValue{0, 0, c.input};
    case kOutputFile:
      return OptionValue{0, 0, c.output};
    case kBitsPerComponent:
      return OptionValue{c.bitsPerComponent, 0, {}};
    case kResolution:
      return OptionValue{c.xResolution, c.yResolution, {}};
    case kCompression:
      return OptionValue{c.compression, 0, {}};
    case kFilePerPage:
      return OptionValue{c.filePerPage, 0, {}};
    default:
      return std::nullopt;
  }
}

std::optional<fs::path> hostFile(const std::string& windowsPath) {
  if (windowsPath.empty()) return std::nullopt;
  return platform::hostPath(platform::toUtf16(windowsPath));
}

// A folder can also be opened read-only, so the file type is tested first; opening then proves the
// permission, which the type does not show.
bool readable(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The order of the checks decides the status when several things are wrong: an unset path comes
// first, then an unreadable input, then an output whose folder does not exist.
LONG render(const Conversion& c) {
  if (c.input.empty() || c.output.empty()) return kBadValue;
  const auto input = hostFile(c.input);
  if (!input || !readable(*input)) return kInputUnreadable;
  const auto output = hostFile(c.output);
  std::error_code ec;
  if (!output || !fs::is_directory(output->parent_path(), ec)) return kNoConversion;
  const RenderSettings settings{*input,           *output,       c.filePerPage == 1, c.bitsPerComponent,
                                c.xResolution,    c.yResolution, c.compression};
  switch (renderToTiff(settings)) {
    case RenderOutcome::Rendered:
      return kDone;
    case RenderOutcome::InterpreterUnavailable:
      return kNoConversion;
    case RenderOutcome::PostScriptFailed:
      return kRenderFailed;
  }
  return kRenderFailed;
}

}  // namespace

LONG beginConversion() {
  std::lock_guard lock(g_lock);
  if (g_conversions.size() >= kMostConversions) return kNoConversion;
  // Handles still in use are passed over. The counter moves on after each begin, so in a fresh
  // process begin, end, begin yields 0x100 and then 0x101, not the ended handle again.
  while (find(g_nextHandle) || g_nextHandle < kFirstHandle)
    g_nextHandle = g_nextHandle < kFirstHandle ? kFirstHandle : g_nextHandle + 1;
  const LONG handle = g_nextHandle++;
  g_conversions.emplace(handle, Conversion{});
  return handle;
}

LONG setOption(LONG handle, LONG id, const OptionValue& value) {
  std::lock_guard lock(g_lock);
  Conversion* c = find(handle);
  return c ? applyOption(*c, id, value) : kUnknownHandle;
}

LONG getOption(LONG handle, LONG id, OptionValue* value) {
  std::lock_guard lock(g_lock);
  const Conversion* c = find(handle);
  if (!c) return kUnknownHandle;
  auto option = readOption(*c, id);
  if (!option) return kUnknownOption;
  *value = *option;
  return kDone;
}

LONG exportConversion(LONG handle) {
  // Rendering can take long, so it runs on a copy outside the lock: other calls are not held up,
  // and changing or ending this conversion meanwhile does not touch the export under way.
  Conversion copy;
  {
    std::lock_guard lock(g_lock);
    const Conversion* c = find(handle);
    if (!c) return kUnknownHandle;
    copy = *c;
  }
  return render(copy);
}

LONG endConversion(LONG handle) {
  std::lock_guard lock(g_lock);
  // erase returns the number of entries removed, so ending the same handle twice gives
  // kUnknownHandle the second time.
  return g_conversions.erase(handle) ? kDone : kUnknownHandle;
}

}  // namespace pstotiff
