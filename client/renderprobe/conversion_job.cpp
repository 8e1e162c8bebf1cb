#include "client/renderprobe/conversion_job.h"

#include <windows.h>

#include "client/renderprobe/page_files.h"
#include "client/renderprobe/result_codes.h"
#include "common/string_helpers.h"

namespace renderprobe {
namespace {

constexpr size_t kPathBuffer = 260;           // MAX_PATH bytes, the terminator included
constexpr DWORD kTempFolderBuffer = 246;      // MAX_PATH less 14: room for a temporary name
constexpr UINT kFullTempNumber = 0x1000;      // four hex digits
constexpr int kBaseFileAttempts = 64;

// A temporary base file "KbcXXXX.tmp" in the folder. Its number always has
// four hex digits, so that no other probe's title begins this one's name and
// the page search never finds another run's files.
std::u16string createBaseFile(const std::u16string& folder) {
  WCHAR name[MAX_PATH] = {};
  for (int attempt = 0; attempt < kBaseFileAttempts; ++attempt) {
    const UINT number = GetTempFileNameW(folder.c_str(), u"Kbc", 0, name);
    if (number == 0) return {};
    if (number >= kFullTempNumber) return name;
    DeleteFileW(name);
  }
  return {};
}

std::u16string temporaryFolder() {
  WCHAR folder[kTempFolderBuffer] = {};
  const DWORD length = GetTempPathW(kTempFolderBuffer, folder);
  if (length == 0 || length >= kTempFolderBuffer) return {};
  return std::u16string(folder, length);
}

// What a conversion that stopped short left behind.
void deleteConverterOutput(const std::string& tiffBasePath) {
  for (const auto& page : findPageFiles(tiffBasePath)) deleteFile(page);
  deleteFile(tiffBasePath);
}

}  // namespace

bool fitsPathBuffer(const std::string& path) { return path.size() < kPathBuffer; }

ConversionJob::ConversionJob() : ConversionJob(std::make_unique<OakTiffGenerator>()) {}

ConversionJob::ConversionJob(std::unique_ptr<ITiffGenerator> generator) : generator_(std::move(generator)) {}

void ConversionJob::ReleaseGenerator() { generator_.reset(); }

int32_t ConversionJob::Run(const std::string& inputPath) {
  if (!fitsPathBuffer(inputPath) || GetFileAttributesW(utf8ToWide(inputPath).c_str()) == INVALID_FILE_ATTRIBUTES)
    return kResultNoInput;
  const std::u16string folder = temporaryFolder();
  if (folder.empty()) return kResultUnavailable;
  const std::u16string baseFile = createBaseFile(folder);
  if (baseFile.empty()) return kResultNoBaseFile;
  const std::string tiffBasePath = wideToUtf8(baseFile);
  if (!fitsPathBuffer(tiffBasePath)) {
    DeleteFileW(baseFile.c_str());
    return kResultNoBaseFile;
  }
  const int32_t converted = generator_->Generate(inputPath, tiffBasePath);
  if (converted != kResultSuccess) {
    deleteConverterOutput(tiffBasePath);  // a converter may fail half-way
    return converted;
  }
  return CountPages(tiffBasePath);
}

// The analyser's destructor deletes every file the converter wrote, also
// when the page search or the grey test throws.
int32_t ConversionJob::CountPages(const std::string& tiffBasePath) {
  std::unique_ptr<MagickWrapper> analyser;
  try {
    analyser = std::make_unique<MagickWrapper>(tiffBasePath);
  } catch (...) {
    deleteConverterOutput(tiffBasePath);
    return kResultNoBaseFile;
  }
  analyser->FindPages();
  pageCount_ = analyser->GetPageCount();
  struct ViewScope {
    IColorChecker*& view;
    ~ViewScope() { view = nullptr; }
  };
  colorChecker_ = analyser.get();
  ViewScope viewScope{colorChecker_};
  greyPageCount_ = colorChecker_->CountGreyPages();
  return kResultSuccess;
}

}  // namespace renderprobe
