// Version information read from a file's version section (see
// platform/file_version.h): the ELF section headers are read from the file,
// which is never loaded.
#include <errhandlingapi.h>
#include <platform/file_version.h>
#include <platform/paths.h>
#include <platform/system_modules.h>
#include <platform/text.h>
#include <winerror.h>
#include <winver.h>

#include <elf.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace platform::modules {
namespace {

// The block that GetFileVersionInfoW hands out: a tag and the fixed part.
struct VersionBlock {
  DWORD magic;
  VS_FIXEDFILEINFO fixed;
  WORD translation[2];  // language and code page; 0 and 0 for none
};

template <typename T>
bool readAt(std::ifstream& file, uint64_t offset, T* out, size_t count = 1) {
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(sizeof(T) * count));
  return file.good();
}

// The version record of a 64-bit ELF file; nothing when it has none or is
// no ELF file.
std::optional<FileVersionRecord> readRecord(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  Elf64_Ehdr header = {};
  if (!file || !readAt(file, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_shstrndx >= header.e_shnum)
    return std::nullopt;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!readAt(file, header.e_shoff, sections.data(), sections.size())) return std::nullopt;
  const auto& names = sections[header.e_shstrndx];
  if (names.sh_size > (1u << 20)) return std::nullopt;
  std::vector<char> nameTable(names.sh_size + 1, '\0');
  if (!readAt(file, names.sh_offset, nameTable.data(), names.sh_size)) return std::nullopt;
  for (const auto& section : sections) {
    if (section.sh_name >= names.sh_size || section.sh_size < sizeof(FileVersionRecord)) continue;
    if (std::strcmp(&nameTable[section.sh_name], kFileVersionSection) != 0) continue;
    FileVersionRecord record = {};
    if (readAt(file, section.sh_offset, &record) && record.magic == kFileVersionMagic) return record;
  }
  return std::nullopt;
}

// The record of a path argument, with the last error set when there is none.
std::optional<FileVersionRecord> recordFor(const WCHAR* name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  // Windows' own modules carry the version of the Windows the machine root
  // describes; no file here stands for them.
  if (const auto system = systemModuleVersion(std::u16string_view(name, wideLength(name))))
    return FileVersionRecord{kFileVersionMagic,
                             {HIWORD(system->fileVersionMS), LOWORD(system->fileVersionMS),
                              HIWORD(system->fileVersionLS), LOWORD(system->fileVersionLS)},
                             0,
                             0};
  unsigned long error = ERROR_SUCCESS;
  const auto path = hostPath(std::u16string_view(name, wideLength(name)), &error);
  std::error_code ec;
  if (!path || !std::filesystem::is_regular_file(*path, ec)) {
    SetLastError(path ? ERROR_FILE_NOT_FOUND : static_cast<DWORD>(error));
    return std::nullopt;
  }
  auto record = readRecord(*path);
  if (!record) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return record;
}

}  // namespace
}  // namespace platform::modules

using platform::modules::VersionBlock;

DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle) *lpdwHandle = 0;
  return platform::modules::recordFor(lptstrFilename) ? sizeof(VersionBlock) : 0;
}

BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
  if (!lpData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto record = platform::modules::recordFor(lptstrFilename);
  if (!record) return FALSE;
  if (dwLen < sizeof(VersionBlock)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  VersionBlock block = {};
  block.magic = platform::kFileVersionMagic;
  block.fixed.dwSignature = VS_FFI_SIGNATURE;
  block.fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
  block.fixed.dwFileVersionMS = (DWORD(record->parts[0]) << 16) | record->parts[1];
  block.fixed.dwFileVersionLS = (DWORD(record->parts[2]) << 16) | record->parts[3];
  block.fixed.dwProductVersionMS = block.fixed.dwFileVersionMS;
  block.fixed.dwProductVersionLS = block.fixed.dwFileVersionLS;
  block.translation[0] = record->language;
  block.translation[1] = record->codePage;
  std::memcpy(lpData, &block, sizeof block);
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
  if (!pBlock || !lpSubBlock || !lplpBuffer) return FALSE;
  const auto* block = static_cast<const VersionBlock*>(pBlock);
  if (block->magic != platform::kFileVersionMagic) return FALSE;
  // The root block and the translation list: the stand-in keeps no string
  // tables in version information.
  const std::u16string_view sub(lpSubBlock);
  if (platform::equalsNoCase(sub, u"\\VarFileInfo\\Translation") && block->translation[0] != 0) {
    *lplpBuffer = const_cast<WORD*>(block->translation);
    if (puLen) *puLen = sizeof block->translation;
    return TRUE;
  }
  if (sub != u"\\") {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  *lplpBuffer = const_cast<VS_FIXEDFILEINFO*>(&block->fixed);
  if (puLen) *puLen = sizeof(VS_FIXEDFILEINFO);
  return TRUE;
}
