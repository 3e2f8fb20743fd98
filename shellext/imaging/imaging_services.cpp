#include "shellext/imaging/imaging_services.h"

#include "platform/files/safe_file.h"

namespace zkm37::imaging {

StorageMedium& StorageMedium::operator=(StorageMedium&& other) noexcept {
  if (this != &other) {
    Release();
    fileName_ = std::move(other.fileName_);
    other.fileName_.clear();
  }
  return *this;
}

void StorageMedium::Release() {
  if (!fileName_.empty()) {
    // The layer's own file; never anything a link points to.
    (void)files::RemoveOwnFile(fileName_);
    fileName_.clear();
  }
}

}  // namespace zkm37::imaging
