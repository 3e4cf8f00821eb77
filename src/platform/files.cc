#include "platform/files.h"

#include <utility>

// What a held file does alike on every platform; each build supplies close().

namespace orvik::platform {

heldFile::~heldFile() { close(); }

heldFile::heldFile(heldFile&& other) noexcept
    : path_(std::move(other.path_)), native_(std::exchange(other.native_, -1)) {}

heldFile& heldFile::operator=(heldFile&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

}  // namespace orvik::platform
