// A folder of the machine root on a file system of its own, of a given size
// (a RAM disk), so that a test can fill it for real. Mounting needs root: a
// test skips when mounted() is false.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace testsupport {

class SmallVolume {
 public:
  // Mounts a file system of `bytes` over the folder, which must exist.
  SmallVolume(const std::u16string& folder, size_t bytes);
  ~SmallVolume();
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;

  bool mounted() const { return mounted_; }
  // Takes every byte left, in the file "filler" of the folder.
  void fill() const;
  // Gives the bytes that fill() took back.
  void release() const;

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};

}  // namespace testsupport
