#include "client/renderprobe/tiff_generator.h"

#include "client/renderprobe/result_codes.h"

namespace renderprobe {
namespace {

// Statuses of the converter; begin gives one of them in place of a handle
// when it cannot start a conversion.
constexpr LONG kConverterDone = 1;
constexpr LONG kLowestStatus = -5, kHighestStatus = 1;

bool isStatus(LONG value) { return value >= kLowestStatus && value <= kHighestStatus; }

// One lock for the whole process keeps the calls of one conversion together.
class ConversionLock {
 public:
  ConversionLock() { InitializeCriticalSection(&section_); }
  void enter() { EnterCriticalSection(&section_); }
  void leave() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_{};
};

ConversionLock& conversionLock() {
  static ConversionLock lock;
  return lock;
}

class HeldConversionLock {
 public:
  HeldConversionLock() { conversionLock().enter(); }
  ~HeldConversionLock() { conversionLock().leave(); }
  HeldConversionLock(const HeldConversionLock&) = delete;
  HeldConversionLock& operator=(const HeldConversionLock&) = delete;
};

struct Option {
  LONG id, value1, value2;
  bool inputText, outputText;
};

// What every conversion asks for: the two files, 72 by 72 dpi, LZW, one
// file per page, 8 bits per component.
constexpr Option kOptions[] = {
    {5301, 0, 0, true, false}, {5302, 0, 0, false, true}, {5310, 72, 72, false, false},
    {5311, 5, 0, false, false}, {5312, 1, 0, false, false}, {5309, 8, 0, false, false},
};

}  // namespace

int32_t resultOfConverterStatus(LONG status) {
  switch (status) {
    case 1:
      return kResultSuccess;
    case -4:
      return -4;
    case -2:
      return kResultNoInput;
    case -5:
    case -3:
    case -1:
    case 0:
      return kResultConversionFailed;
    default:
      return kResultUnavailable;
  }
}

OakTiffGenerator::OakTiffGenerator() { conversionLock(); }

OakTiffGenerator::~OakTiffGenerator() { UnloadConverter(); }

bool OakTiffGenerator::LoadConverter() {
  module_ = LoadLibraryW(u"pstotiff.dll");
  if (!module_) return false;
  begin_ = reinterpret_cast<BeginFunction>(GetProcAddress(module_, "_oakBegin@0"));
  end_ = reinterpret_cast<EndFunction>(GetProcAddress(module_, "_oakEnd@4"));
  export_ = reinterpret_cast<ExportFunction>(GetProcAddress(module_, "_oakExport@4"));
  setOption_ = reinterpret_cast<SetOptionFunction>(GetProcAddress(module_, "_oakSetOption@24"));
  getOption_ = reinterpret_cast<GetOptionFunction>(GetProcAddress(module_, "_oakGetOption@24"));
  if (begin_ && end_ && export_ && setOption_ && getOption_) return true;
  UnloadConverter();
  return false;
}

void OakTiffGenerator::UnloadConverter() {
  if (module_) FreeLibrary(module_);
  module_ = nullptr;
  begin_ = nullptr;
  end_ = nullptr;
  export_ = nullptr;
  setOption_ = nullptr;
  getOption_ = nullptr;
}

// Success only when every call succeeded: the first call that fails gives
// the status, and nothing is exported after an option failed. A begin that
// gives a status converted nothing, whatever the status says.
LONG OakTiffGenerator::Convert(const std::string& inputPath, const std::string& outputPath) {
  const LONG handle = begin_();
  if (isStatus(handle)) return handle == kConverterDone ? 0 : handle;
  LONG status = kConverterDone;
  for (const Option& option : kOptions) {
    const char* text = option.inputText ? inputPath.c_str() : option.outputText ? outputPath.c_str() : "";
    status = setOption_(handle, option.id, option.value1, option.value2, text, "");
    if (status != kConverterDone) break;
  }
  if (status == kConverterDone) status = export_(handle);
  end_(handle);
  return status;
}

int32_t OakTiffGenerator::Generate(std::string inputPath, std::string outputPath) {
  if (!LoadConverter()) return kResultNoConverter;
  LONG status = 0;
  {
    HeldConversionLock lock;
    status = Convert(inputPath, outputPath);
  }
  UnloadConverter();
  return resultOfConverterStatus(status);
}

}  // namespace renderprobe
