// The conversion of a PostScript file into TIFF page images by the outside
// converter pstotiff.dll, bound afresh for every conversion by its decorated
// export names.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace renderprobe {

class ITiffGenerator {
 public:
  virtual ~ITiffGenerator() = default;
  // The result code of the conversion (1 success), as the probe reports it.
  virtual int32_t Generate(std::string inputPath, std::string outputPath) = 0;
};

// The converter's statuses mapped to the probe's result codes.
int32_t resultOfConverterStatus(LONG status);

class OakTiffGenerator : public ITiffGenerator {
 public:
  OakTiffGenerator();
  ~OakTiffGenerator() override;
  OakTiffGenerator(const OakTiffGenerator&) = delete;
  OakTiffGenerator& operator=(const OakTiffGenerator&) = delete;

  // -11 when the converter or one of its five entry points is missing.
  int32_t Generate(std::string inputPath, std::string outputPath) override;

 private:
  using BeginFunction = LONG(WINAPI*)();
  using EndFunction = LONG(WINAPI*)(LONG handle);
  using ExportFunction = LONG(WINAPI*)(LONG handle);
  using SetOptionFunction = LONG(WINAPI*)(LONG handle, LONG id, LONG value1, LONG value2, LPCSTR text1, LPCSTR text2);
  using GetOptionFunction = LONG(WINAPI*)(LONG handle, LONG id, LONG* value1, LONG* value2, LPSTR text,
                                          LONG textSize);

  bool LoadConverter();
  void UnloadConverter();
  // The converter's status of one whole conversion.
  LONG Convert(const std::string& inputPath, const std::string& outputPath);

  HMODULE module_ = nullptr;
  BeginFunction begin_ = nullptr;
  EndFunction end_ = nullptr;
  ExportFunction export_ = nullptr;
  SetOptionFunction setOption_ = nullptr;
  GetOptionFunction getOption_ = nullptr;
};

}  // namespace renderprobe
