// The analyser of the page images a conversion wrote: finds them, counts
// them and counts the grey ones with the image library. It owns every file
// the converter wrote: destroying it deletes the base file and every page
// image, examined or not, whatever happened in between.
#pragma once

#include <cstdint>
#include <list>
#include <string>

namespace renderprobe {

class IPageCounter {
 public:
  virtual ~IPageCounter() = default;
  virtual int32_t GetPageCount() = 0;
};

class IColorChecker {
 public:
  virtual ~IColorChecker() = default;
  // Pages none of whose pixels has red, green and blue apart.
  virtual int32_t CountGreyPages() = 0;
};

class MagickWrapper : public IPageCounter, public IColorChecker {
 public:
  explicit MagickWrapper(std::string tiffBasePath);
  ~MagickWrapper() override;
  MagickWrapper(const MagickWrapper&) = delete;
  MagickWrapper& operator=(const MagickWrapper&) = delete;

  void FindPages();
  int32_t GetPageCount() override;
  // Throws the image library's exception for a page it cannot read.
  int32_t CountGreyPages() override;

 private:
  std::string tiffBasePath_;
  int32_t pageCount_ = 0;
  std::list<std::string> pageList_;    // page images not yet examined
  std::list<std::string> deleteList_;  // files to remove
  int32_t greyPageCount_ = 0;
};

}  // namespace renderprobe
