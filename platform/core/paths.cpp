/*
 * Translates paths both ways between Windows and the host. hostPath refuses forms with no host
 * counterpart, makes the rest absolute against the process's current directory, applies the dots,
 * then walks down from the drive's folder, giving each component the spelling it has on disk.
 * windowsPath goes back by text alone: a path in a drive folder of the machine root gets that
 * drive's letter, any other gets Z:. Relative paths need both, since the current directory is
 * itself read through windowsPath.
 */
#include <platform/machine_root.h>
#include <platform/paths.h>
#include <platform/text.h>
#include <winerror.h>

#include <algorithm>
#include <vector>

#include "folder_name_index.h"

namespace platform {
namespace {

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool isDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

std::vector<std::u16string> splitComponents(std::u16string_view path) {
  std::vector<std::u16string> parts;
  std::u16string current;
  for (char16_t c : path) {
    if (isSeparator(c)) {
      if (!current.empty()) parts.push_back(std::move(current));
      // A moved-from string has no promised content, so it is emptied before reuse. Runs of
      // separators and a trailing one add no component.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

// Applies "." and ".." lexically; ".." never climbs above the drive.
std::vector<std::u16string> normalise(std::vector<std::u16string> parts) {
  std::vector<std::u16string> out;
  for (auto& part : parts) {
    if (part == u".") continue;
    if (part == u"..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(std::move(part));
  }
  return out;
}

// Whether the name has one spelling only: no letter of it has a case. Such a
// name is found without reading the folder, however many entries it has.
bool hasOneSpelling(const std::u16string& component) {
  // Anything outside ASCII counts as having a case, which costs at most a lookup: "0001.123"
  // passes, "0001.tmp" does not.
  return std::all_of(component.begin(), component.end(), [](char16_t c) {
    return c < 0x80 && !((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'));
  });
}

// The spelling under which a component exists in the folder, or the given
// spelling when it does not exist.
std::string findSpelling(const std::filesystem::path& folder, const std::u16string& component) {
  std::string exact = toUtf8(component);
  std::error_code ec;
  // The exact spelling wins when names differing only in case stand side by side.
  if (hasOneSpelling(component) || std::filesystem::exists(folder / exact, ec)) return exact;
  return indexedSpelling(folder, component).value_or(exact);
}

std::filesystem::path driveFolder(char16_t letter) {
  // Setting bit 0x20 lowers an ASCII letter ('C' 0x43 becomes 'c' 0x63), so the caller must pass a
  // letter.
  const char lower = static_cast<char>(letter | 0x20);
  if (lower == 'z') return "/";
  return machineRoot() / (std::string("drive_") + lower);
}

std::u16string currentDirectory() { return windowsPath(std::filesystem::current_path()); }

}  // namespace

bool isDevicePath(std::u16string_view path) {
  return path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) && (path[2] == u'.' || path[2] == u'?') &&
         isSeparator(path[3]);
}

std::optional<std::filesystem::path> hostPath(std::u16string_view path, unsigned long* error) {
  auto fail = [error](unsigned long code) -> std::optional<std::filesystem::path> {
    if (error) *error = code;
    return std::nullopt;
  };
  if (path.empty()) return fail(ERROR_PATH_NOT_FOUND);
  if (path.find(u'\0') != std::u16string_view::npos) return fail(ERROR_INVALID_NAME);
  // Must come before the network test, as a device path also starts with two separators.
  if (isDevicePath(path)) return fail(ERROR_BAD_PATHNAME);
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) return fail(ERROR_BAD_NETPATH);

  std::u16string absolute;
  if (path.size() >= 2 && path[1] == u':') {
    if (!isDriveLetter(path[0])) return fail(ERROR_INVALID_DRIVE);
    if (path.size() > 2 && !isSeparator(path[2])) {
      // "C:name" is relative to the drive's current folder; we keep one
      // current folder per process, so treat it as the drive's root.
      absolute = std::u16string(path.substr(0, 2)) + u"\\" + std::u16string(path.substr(2));
    } else {
      absolute = std::u16string(path);
    }
  } else if (isSeparator(path[0])) {
    absolute = currentDirectory().substr(0, 2) + std::u16string(path);
  } else {
    // At a drive's root this doubles the separator ("C:\" and "\name"), which splitComponents
    // drops.
    absolute = currentDirectory() + u"\\" + std::u16string(path);
  }

  auto host = driveFolder(absolute[0]);
  // Each component is looked up in the folder resolved so far, so the order matters. Below a
  // missing folder the names keep the spelling given.
  for (const auto& component : normalise(splitComponents(std::u16string_view(absolute).substr(2))))
    host /= findSpelling(host, component);
  if (error) *error = ERROR_SUCCESS;
  return host;
}

std::u16string windowsPath(const std::filesystem::path& host) {
  const auto normal = host.lexically_normal();
  const auto& root = machineRoot();
  auto relative = normal.lexically_relative(root);
  std::u16string out;
  // Seven characters are "drive_" and one letter; the root itself and its other folders, such as
  // "state", take the Z: form.
  if (!relative.empty() && *relative.begin() != ".." && relative.begin()->string().rfind("drive_", 0) == 0 &&
      relative.begin()->string().size() == 7) {
    out += static_cast<char16_t>(relative.begin()->string()[6] & ~0x20);
    out += u":";
    for (auto it = std::next(relative.begin()); it != relative.end(); ++it) {
      if (it->empty()) continue;
      out += u"\\" + toUtf16(it->string());
    }
  } else {
    out = u"Z:";
    for (const auto& part : normal.relative_path()) {
      if (part.empty()) continue;
      out += u"\\" + toUtf16(part.string());
    }
  }
  // A bare "C:" would not name the drive's root, so the separator is added.
  if (out.size() == 2) out += u"\\";
  return out;
}

}  // namespace platform
