/*
 * Packs one file into a cabinet and unpacks all entries or a single one, with libgcab doing the
 * format and Windows calls doing the file access. Files pass through memory whole: packing reads
 * the source, builds the cabinet in a memory stream and writes it in one go; unpacking loads the
 * cabinet, checks the names and sizes of the wanted entries, and writes them only then. Times are
 * stored as local DOS fields and turned back into UTC on the way out. The public functions turn
 * exceptions into false.
 */
#include "common/cabinet.h"

#include <windows.h>

#include <libgcab.h>

#include <memory>
#include <optional>
#include <vector>

#include "common/scoped_handle.h"
#include "common/string_helpers.h"

namespace {

// Owners of the GLib objects a call makes.
struct GObjectRelease {
  // Drops one reference only; an object that a folder or cabinet also holds lives on.
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GOwned = std::unique_ptr<T, GObjectRelease>;

struct BytesRelease {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using OwnedBytes = std::unique_ptr<GBytes, BytesRelease>;

struct DateTimeRelease {
  void operator()(GDateTime* time) const { g_date_time_unref(time); }
};
using OwnedDateTime = std::unique_ptr<GDateTime, DateTimeRelease>;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// createFoldersOf looks for backslashes only, so paths must come through here before they reach
// it.
std::u16string windowsPath(const std::string& narrow) {
  std::u16string path = utf8ToWide(narrow);
  for (char16_t& c : path)
    if (c == u'/') c = u'\\';
  return path;
}

std::optional<std::vector<uint8_t>> readWholeFile(const std::u16string& path) {
  ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  // The limit of 0x7FFFFFFF bytes lets a single ReadFile, which takes a DWORD count, fetch
  // everything. An empty file yields an empty vector, which differs from the nullopt of a failure.
  if (!file.valid() || !GetFileSizeEx(file.get(), &size) || size.QuadPart > 0x7FFFFFFF) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(size.QuadPart));
  DWORD got = 0;
  if (!bytes.empty() && (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
                         got != bytes.size()))
    return std::nullopt;
  return bytes;
}

bool writeWholeFile(const std::u16string& path, const uint8_t* data, size_t size, const FILETIME* time) {
  ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  DWORD written = 0;
  if (size > 0 && (!WriteFile(file.get(), data, static_cast<DWORD>(size), &written, nullptr) || written != size))
    return false;
  // The stamp goes to the creation and last-write times; the null in between leaves the access
  // time alone.
  if (time && !SetFileTime(file.get(), time, nullptr, time)) return false;
  // The result of closing is passed on, so a failed close counts as a failed write.
  return file.close();
}

// Creates every folder of the path up to its last separator.
bool createFoldersOf(const std::u16string& path) {
  // CreateDirectoryW makes one level at a time, so the walk goes from the outermost folder
  // inwards. Starting at index 3 skips a root such as "C:\": for "C:\a\b.txt" the first hit is
  // index 4, which creates "C:\a", and the file name is left alone.
  for (size_t at = path.find(u'\\', 3); at != std::u16string::npos; at = path.find(u'\\', at + 1)) {
    const std::u16string folder = path.substr(0, at);
    if (folder.empty() || folder.back() == u':') continue;
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    // A plain file in the folder's place also gets here, and the creation then fails.
    if (!CreateDirectoryW(folder.c_str(), nullptr)) return false;
  }
  return true;
}

// The cabinet path's folder part (with its last separator) and file name
// must each fit their limit.
bool cabinetPathFits(const std::string& path) {
  if (path.size() < 3 || path.size() > cabinet::kMaxPathLength) return false;
  // The split lands just behind the last separator: "C:\tmp\a.cab" gives a folder part of 7 bytes
  // and a name of 5. A path ending in a separator has no name and is refused by the last
  // condition. Lengths are UTF-8 bytes, not characters.
  size_t split = path.size();
  while (split > 0 && !isSeparator(path[split - 1])) --split;
  return split <= cabinet::kMaxPartLength && path.size() - split <= cabinet::kMaxPartLength && split < path.size();
}

// The DOS date and time of a UTC file time, as local time.
struct DosStamp {
  // The earliest DOS date serves as the stamp when a file time cannot be converted.
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

DosStamp dosStampOf(const FILETIME& utc) {
  FILETIME local{};
  WORD date = 0, time = 0;
  DosStamp stamp;
  if (FileTimeToLocalFileTime(&utc, &local) && FileTimeToDosDateTime(&local, &date, &time)) {
    // The date packs 7 bits of year since 1980, 4 of month and 5 of day. For 22639, the shift by 9
    // gives 44 and so 2024, the month is 3 and the day 15.
    stamp.year = 1980 + (date >> 9);
    stamp.month = (date >> 5) & 0x0F;
    stamp.day = date & 0x1F;
    stamp.hour = time >> 11;
    stamp.minute = (time >> 5) & 0x3F;
    // DOS time counts seconds in twos, so 37 is stored as 18 and comes back as 36.
    stamp.second = (time & 0x1F) * 2;
  }
  return stamp;
}

// The UTC file time of the DOS fields an entry carries, taken as local time.
std::optional<FILETIME> fileTimeOf(GDateTime* stamp) {
  if (!stamp) return std::nullopt;
  const int year = g_date_time_get_year(stamp);
  // Seven bits of year reach from 1980 to 2107; a year outside would spill out of its field.
  if (year < 1980 || year > 2107) return std::nullopt;
  const WORD date = static_cast<WORD>(((year - 1980) << 9) | (g_date_time_get_month(stamp) << 5) |
                                      g_date_time_get_day_of_month(stamp));
  const WORD time = static_cast<WORD>((g_date_time_get_hour(stamp) << 11) | (g_date_time_get_minute(stamp) << 5) |
                                      (g_date_time_get_second(stamp) / 2));
  FILETIME local{}, utc{};
  if (!DosDateTimeToFileTime(date, time, &local) || !LocalFileTimeToFileTime(&local, &utc)) return std::nullopt;
  return utc;
}

struct Entry {
  // Valid only while the cabinet lives, so an Entry must not outlast it; the name is a copy.
  GCabFile* file;  // owned by the cabinet
  std::string name;
};

std::vector<Entry> entriesOf(GCabCabinet* cab) {
  std::vector<Entry> entries;
  GPtrArray* folders = gcab_cabinet_get_folders(cab);
  for (guint i = 0; folders && i < folders->len; ++i) {
    auto* folder = static_cast<GCabFolder*>(g_ptr_array_index(folders, i));
    GSList* files = gcab_folder_get_files(folder);
    for (GSList* f = files; f; f = f->next) {
      auto* file = static_cast<GCabFile*>(f->data);
      entries.push_back({file, gcab_file_get_name(file)});
    }
    // Frees the list nodes only; the files stay with the cabinet.
    g_slist_free(files);
  }
  return entries;
}

bool sameNameNoCase(const std::string& a, const std::string& b) {
  return compareNoCase(utf8ToWide(a).c_str(), utf8ToWide(b).c_str()) == 0;
}

// A null onlyEntry means every entry. Otherwise exactly one entry must match the name. The target
// folder has to end in a separator because entry names are appended to it directly.
bool extract(const std::string& cabinetPath, const std::string& targetFolder, const std::string* onlyEntry) {
  if (!cabinetPathFits(cabinetPath) || targetFolder.empty() || targetFolder.size() > cabinet::kMaxPathLength ||
      !isSeparator(targetFolder.back()))
    return false;
  const auto bytes = readWholeFile(windowsPath(cabinetPath));
  if (!bytes) return false;

  // The stream reads the vector's memory without copying it, so `bytes` must outlive both stream
  // and cabinet. Its earlier declaration ensures that, as locals are destroyed in reverse order.
  GOwned<GInputStream> input(g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()),
                                                                 nullptr));
  GOwned<GCabCabinet> cab(gcab_cabinet_new());
  GError* rawError = nullptr;
  if (!gcab_cabinet_load(cab.get(), input.get(), nullptr, &rawError)) {
    if (rawError) g_error_free(rawError);
    return false;
  }

  // Every entry to write is checked before the first is written, so that a
  // cabinet with one bad name writes nothing.
  std::vector<Entry> wanted;
  for (Entry& entry : entriesOf(cab.get())) {
    if (onlyEntry && !sameNameNoCase(entry.name, *onlyEntry)) continue;
    if (!cabinet::isSafeEntryName(entry.name) || targetFolder.size() + entry.name.size() > cabinet::kMaxPartLength)
      return false;
    wanted.push_back(entry);
  }
  // Fails when nothing matches, and also when several entries match, for instance names that
  // differ only in case.
  if (onlyEntry && wanted.size() != 1) return false;

  struct Choice {
    const std::vector<Entry>* wanted;
  } choice{&wanted};
  // The library takes a plain function pointer, so the lambda captures nothing and gets the list
  // through `data`. Entries are matched by pointer, not by name, which keeps two entries of the
  // same name apart.
  auto pick = [](GCabFile* file, gpointer data) -> gboolean {
    const auto* c = static_cast<Choice*>(data);
    for (const Entry& e : *c->wanted)
      if (e.file == file) return TRUE;
    return FALSE;
  };
  // A null target folder makes the library unpack into memory; the files
  // are then written through the file calls.
  if (!gcab_cabinet_extract(cab.get(), nullptr, pick, nullptr, &choice, nullptr, &rawError)) {
    if (rawError) g_error_free(rawError);
    return false;
  }
  for (const Entry& entry : wanted) {
    GBytes* content = gcab_file_get_bytes(entry.file);
    gsize size = 0;
    // An entry without content leaves size at 0, and writeWholeFile then creates an empty file.
    const auto* data = content ? static_cast<const uint8_t*>(g_bytes_get_data(content, &size)) : nullptr;
    const std::u16string path = windowsPath(targetFolder + entry.name);
    OwnedDateTime stamp(gcab_file_get_date_time(entry.file));
    // Without a usable stamp the file simply keeps the time at which it is written.
    const std::optional<FILETIME> time = fileTimeOf(stamp.get());
    if (!createFoldersOf(path) || !writeWholeFile(path, data, size, time ? &*time : nullptr)) return false;
    // Attributes come last, once the file is written and closed. When none of the kept ones is
    // set, FILE_ATTRIBUTE_NORMAL stands for no attributes.
    const DWORD attributes = gcab_file_get_attributes(entry.file) & cabinet::kKeptAttributes;
    if (!SetFileAttributesW(path.c_str(), attributes ? attributes : FILE_ATTRIBUTE_NORMAL)) return false;
  }
  return true;
}

}  // namespace

namespace cabinet {

// Accepts relative names only. A colon could name a drive or a stream, and a NUL would cut the
// path short in the Windows calls. Every part between separators must be a real name: "a\b.txt"
// passes, while "a\..\b" fails at its second part.
bool isSafeEntryName(const std::string& name) {
  if (name.empty() || isSeparator(name.front()) || name.find(':') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return false;
  size_t start = 0;
  // The comparison includes the end itself so that a trailing separator is caught: for "a\" the
  // second round starts at 2, finds an empty part and refuses the name.
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !isSeparator(name[end])) ++end;
    const std::string part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace cabinet

bool createCabinet(const std::string& sourcePath, const std::string& storedName, const std::string& cabinetPath) {
  try {
    if (!cabinetPathFits(cabinetPath) || storedName.empty()) return false;
    const std::u16string source = windowsPath(sourcePath);
    WIN32_FILE_ATTRIBUTE_DATA facts{};
    if (!GetFileAttributesExW(source.c_str(), GetFileExInfoStandard, &facts)) return false;
    auto content = readWholeFile(source);
    if (!content) return false;

    const DosStamp stamp = dosStampOf(facts.ftLastWriteTime);
    // The stamp already holds local time. Building it as UTC keeps GLib from shifting the fields,
    // and fileTimeOf reads them back as local.
    OwnedDateTime time(
        g_date_time_new_utc(stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second));
    // g_bytes_new copies the content, so the cabinet objects do not depend on the vector.
    OwnedBytes bytes(g_bytes_new(content->data(), content->size()));
    GOwned<GCabFile> file(gcab_file_new_with_bytes(storedName.c_str(), bytes.get()));
    gcab_file_set_attributes(file.get(), facts.dwFileAttributes & cabinet::kKeptAttributes);
    if (time) gcab_file_set_date_time(file.get(), time.get());

    GOwned<GCabFolder> folder(gcab_folder_new(GCAB_COMPRESSION_MSZIP));
    // GLib wants the error pointer to be null at each call. Every failure below returns, so the
    // one variable can serve them all.
    GError* rawError = nullptr;
    if (!gcab_folder_add_file(folder.get(), file.get(), FALSE, nullptr, &rawError)) {
      if (rawError) g_error_free(rawError);
      return false;
    }
    GOwned<GCabCabinet> cab(gcab_cabinet_new());
    if (!gcab_cabinet_add_folder(cab.get(), folder.get(), &rawError)) {
      if (rawError) g_error_free(rawError);
      return false;
    }
    // The cabinet is finished in memory before the target is opened, so a packing failure leaves
    // an existing file at that path untouched.
    GOwned<GOutputStream> output(g_memory_output_stream_new_resizable());
    if (!gcab_cabinet_write_simple(cab.get(), output.get(), nullptr, nullptr, nullptr, &rawError) ||
        !g_output_stream_close(output.get(), nullptr, &rawError)) {
      if (rawError) g_error_free(rawError);
      return false;
    }
    // The bytes may be taken only from a closed stream, which is why the close above belongs to
    // the same condition.
    OwnedBytes packed(g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(output.get())));
    gsize size = 0;
    const auto* data = static_cast<const uint8_t*>(g_bytes_get_data(packed.get(), &size));
    return writeWholeFile(windowsPath(cabinetPath), data, size, nullptr);
  } catch (const std::exception&) {
    return false;  // a path that is not valid text
  }
}

bool extractCabinet(const std::string& cabinetPath, const std::string& targetFolder) {
  try {
    return extract(cabinetPath, targetFolder, nullptr);
  } catch (const std::exception&) {
    return false;
  }
}

bool extractCabinetEntry(const std::string& cabinetPath, const std::string& targetFolder, const std::string& entryName) {
  try {
    // The name is matched without regard to case and covers the entry's whole stored name, folders
    // included.
    return extract(cabinetPath, targetFolder, &entryName);
  } catch (const std::exception&) {
    return false;
  }
}
