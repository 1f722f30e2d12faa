// The parts of the platform layer's files that are the same on every system.
#include "base/platform/temp_file.h"

#include <utility>

namespace qs::platform {

File::File(File&& other) noexcept : native_(std::exchange(other.native_, kClosed)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, kClosed);
  }
  return *this;
}

File::~File() { close(); }

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    remove();
    file_ = std::move(other.file_);
    path_ = std::move(other.path_);
  }
  return *this;
}

TempFile::~TempFile() { remove(); }

}  // namespace qs::platform
