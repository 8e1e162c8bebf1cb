// One probe run: the PostScript file converted into page images, the pages
// and the grey pages counted, every image removed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/renderprobe/magick_wrapper.h"
#include "client/renderprobe/tiff_generator.h"

namespace renderprobe {

class ConversionJob {
 public:
  ConversionJob();
  // For tests: a generator of their own.
  explicit ConversionJob(std::unique_ptr<ITiffGenerator> generator);
  ConversionJob(const ConversionJob&) = delete;
  ConversionJob& operator=(const ConversionJob&) = delete;

  // The result code (result_codes.h). The counts stay -1 for what did not
  // run; an exception leaves the page count when the page search had
  // finished, after every file the converter wrote has been deleted.
  int32_t Run(const std::string& inputPath);
  int32_t GetPageCount() const { return pageCount_; }
  int32_t GetGreyPages() const { return greyPageCount_; }
  void ReleaseGenerator();

 private:
  int32_t CountPages(const std::string& tiffBasePath);

  std::unique_ptr<ITiffGenerator> generator_;
  IColorChecker* colorChecker_ = nullptr;  // the analyser's view, during Run only
  int32_t pageCount_ = -1;
  int32_t greyPageCount_ = -1;
};

// The narrow form of a path when it fits the probe's 260-byte buffers.
bool fitsPathBuffer(const std::string& path);

}  // namespace renderprobe
