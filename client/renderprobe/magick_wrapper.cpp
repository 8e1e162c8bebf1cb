/*
 * Finds the page images that belong to a base file, counts those without a coloured pixel and
 * deletes all of them at the end. FindPages has to run before CountGreyPages, which works from the
 * list and the count it leaves. Each path is in one of two lists, unexamined or to be deleted, and
 * the destructor empties both from the disk, so an exception half-way leaves no file out.
 */
#include "client/renderprobe/magick_wrapper.h"

#include <windows.h>

#include <Magick++.h>

#include <stdexcept>
#include <vector>

#include "client/renderprobe/page_files.h"
#include "common/scoped_handle.h"
#include "common/string_helpers.h"

namespace renderprobe {
namespace {

// The image library cannot open Windows paths: the file's bytes go to it.
Magick::Blob readFileBlob(const std::string& path) {
  const ScopedHandle file(CreateFileW(utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw std::runtime_error("cannot open page image " + path);
  std::vector<char> bytes;
  char block[65536];
  DWORD got = 0;
  // A successful read of 0 bytes marks the end of the file.
  while (ReadFile(file.get(), block, sizeof block, &got, nullptr) && got > 0)
    bytes.insert(bytes.end(), block, block + got);
  return Magick::Blob(bytes.data(), bytes.size());
}

void appendImages(std::list<Magick::Image>& images, const std::string& path) {
  Magick::ReadOptions options;
  options.quiet(true);  // a warning about a tag does not make a page unreadable
  Magick::readImages(&images, readFileBlob(path), options);
}

// Equal 16-bit components, no tolerance: one tinted pixel makes a colour page.
bool hasColouredPixel(const Magick::Image& image) {
  const size_t columns = image.columns(), rows = image.rows();
  const Magick::PixelPacket* pixels = image.getConstPixels(0, 0, columns, rows);
  if (!pixels) throw std::runtime_error("cannot read the pixels of a page image");
  for (size_t i = 0; i < columns * rows; ++i)
    if (pixels[i].red != pixels[i].green || pixels[i].green != pixels[i].blue) return true;
  return false;
}

}  // namespace

MagickWrapper::MagickWrapper(std::string tiffBasePath) : tiffBasePath_(std::move(tiffBasePath)) {
  // Listed at once, so the base file is deleted even if FindPages never runs.
  deleteList_.push_back(tiffBasePath_);
}

MagickWrapper::~MagickWrapper() {
  for (const auto& path : deleteList_) deleteFile(path);
  for (const auto& path : pageList_) deleteFile(path);
}

void MagickWrapper::FindPages() {
  for (auto& page : findPageFiles(tiffBasePath_)) pageList_.push_back(std::move(page));
  pageCount_ = static_cast<int32_t>(pageList_.size());
}

int32_t MagickWrapper::GetPageCount() { return pageCount_; }

int32_t MagickWrapper::CountGreyPages() {
  // Starts with every page as grey and takes off the coloured ones: 5 pages with 2 coloured give
  // 3.
  greyPageCount_ = pageCount_;
  std::list<Magick::Image> images;
  for (int32_t page = 0; page < pageCount_ && !pageList_.empty(); ++page) {
    appendImages(images, pageList_.front());
    if (images.empty()) throw std::runtime_error("a page image without an image");
    if (hasColouredPixel(images.front())) --greyPageCount_;
    // Moves the list node without copying the path. A page that throws above is still in pageList_
    // and is deleted from there.
    deleteList_.splice(deleteList_.end(), pageList_, pageList_.begin());
    images.pop_front();
  }
  return greyPageCount_;
}

}  // namespace renderprobe
