#include "shellext/imaging/still_imaging.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/files/safe_file.h"
#include "platform/stilldrv/still_identity.h"
#include "stillcam/bulk_transport.h"
#include "stillcam/directory_listing.h"
#include "stillcam/still_environment.h"
#include "stillcam/storage_access.h"

namespace zkm37::imaging {
namespace {

using stillcam::StorageContext;

constexpr const char* kRootName = "Root";

std::string UserTemporaryFolder() {
  // A TMPDIR that is set but empty counts as unset.
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

std::string DeviceIdOf(uint32_t cameraNumber) {
  char number[8];
  // Pads to the four digits that CameraNumberOfId insists on: camera 1 becomes "0001".
  std::snprintf(number, sizeof number, "%04u", cameraNumber);
  return stilldrv::GuidToString(stilldrv::kStillInterfaceClass) + "\\" + number;
}

std::string CameraNameOf(uint32_t cameraNumber) {
  // The visible name counts from one, the device id from zero, so id "0000" belongs to "ZKM37
  // still camera 1".
  return "ZKM37 still camera " + std::to_string(cameraNumber + 1);
}

// The camera number in a device id, or -1.
int32_t CameraNumberOfId(const std::string& deviceId) {
  const std::string prefix = stilldrv::GuidToString(stilldrv::kStillInterfaceClass) + "\\";
  // The exact length leaves four characters for the loop below, and refuses an id with an item
  // path behind it, such as "...\0000:Root".
  if (deviceId.size() != prefix.size() + 4 || deviceId.compare(0, prefix.size(), prefix) != 0) {
    return -1;
  }
  int32_t number = 0;
  for (size_t i = prefix.size(); i < deviceId.size(); ++i) {
    // Checking each character refuses signs, blanks and letters. "0012" runs through 0, 0, 1 and
    // 12, and four digits cannot overflow the number.
    if (deviceId[i] < '0' || deviceId[i] > '9') return -1;
    number = number * 10 + (deviceId[i] - '0');
  }
  return number < stillcam::kMaxCameras ? number : -1;
}

// The interface paths of the present still cameras, by camera number (an
// interface that cannot be queried keeps its number with an empty path).
std::vector<std::string> PresentCameras() {
  std::vector<std::string> paths;
  stilldrv::StillDriver* driver = stillcam::CurrentStillEnvironment().driver;
  // A missing driver gives the same empty list as no camera, so EnumDevices then succeeds with no
  // devices.
  if (!driver) return paths;
  auto list = driver->ClassDevices(stilldrv::kStillInterfaceClass);
  if (!list) return paths;
  for (uint32_t i = 0; i < static_cast<uint32_t>(stillcam::kMaxCameras); ++i) {
    const stilldrv::EnumResult r = list->Interface(i);
    if (r == stilldrv::EnumResult::kNoMoreItems) break;
    std::string path;
    if (r != stilldrv::EnumResult::kOk || !list->InterfacePath(i, &path)) path.clear();
    // Even a failed query must add an entry, because the index is the camera number: leaving out
    // entry 1 of three would turn camera 2 into camera 1.
    paths.push_back(path);
  }
  return paths;
}

// The camera at one interface path, open for one call.
class Session {
 public:
  // Resets the camera on every way out of the method that holds the session, early error returns
  // included.
  ~Session() {
    if (context_) stillcam::TRVCTL_Reset(std::move(context_));
  }

  bool Open(const std::string& interfacePath) {
    const std::vector<std::string> present = PresentCameras();
    for (size_t n = 0; n < present.size(); ++n) {
      // Skipping empty entries keeps an empty path from matching an interface that could not be
      // queried.
      if (present[n].empty() || present[n] != interfacePath) continue;
      context_ = stillcam::TRVCTL_NewInit(static_cast<int32_t>(n));
      // Another camera may have taken the number between the two looks.
      if (context_ && interfacePath != context_->bulk->interfacePath) {
        stillcam::TRVCTL_Reset(std::move(context_));
      }
      break;
    }
    // False means that the path is not present, that the init gave no context, or that the opened
    // camera had another path.
    return context_ != nullptr;
  }

  // Borrowed: null until Open succeeds, and not to be used after the session ends.
  StorageContext* context() { return context_.get(); }

 private:
  std::unique_ptr<StorageContext> context_;
};

// One directory entry as it was when listed. The storage indexes kStorageNames, so it must be 0 or
// 1, and the name has already been through ItemNameOfEntry.
struct ItemRecord {
  int32_t storage = 0;
  int32_t index = 0;  // item index within its storage when listed
  std::string name;
  int16_t fileType = 0;
  uint32_t length = 0;
};

// Storage 1 with "MOVI0100.AVI" gives "Root\Card\MOVI0100.AVI". Lookups and transfers compare this
// string, so a change of format changes which items they find.
std::string FullNameOf(const ItemRecord& record) {
  return std::string(kRootName) + "\\" + kStorageNames[record.storage] + "\\" + record.name;
}

// Every valid item of both storages, in listing order.
bool ListItems(StorageContext* context, std::vector<ItemRecord>* records) {
  if (!stillcam::TRVCTL_LoadDirectories(context)) return false;
  for (int32_t storage = 0; storage < 2; ++storage) {
    const int32_t count = context->directories[storage].validCount;
    for (int32_t index = 0; index < count; ++index) {
      ItemRecord record;
      record.storage = storage;
      record.index = index;
      stillcam::EntryName name{};
      // An entry whose length cannot be believed (0) holds nothing to show.
      if (FAILED(stillcam::TRVCTL_GetItemInfo(context, storage, index, &record.length,
                                              &record.fileType, &name)) ||
          record.length == 0) {
        continue;
      }
      record.name = ItemNameOfEntry(name.data());
      records->push_back(std::move(record));
    }
  }
  return true;
}

// Handed to OnProgress as an untyped pointer. It lives on the stack of TransferToFile, which
// outlasts the read that reports to it.
struct ProgressTarget {
  DataCallback* callback = nullptr;
  StorageContext* context = nullptr;
  uint32_t length = 0;
};

void OnProgress(void* argument, int32_t percent) {
  auto* target = static_cast<ProgressTarget*>(argument);
  if (!target->callback) return;
  // The product is taken in 64 bits, because in 32 bits it would wrap for lengths above about 42.9
  // million bytes. A length of 70144 at 50 percent gives 35072.
  const int32_t offset =
      static_cast<int32_t>(uint64_t{target->length} * static_cast<uint32_t>(percent) / 100);
  const HRESULT answer = target->callback->BandedDataCallback(callback_message::kStatus, 0, percent,
                                                              offset, 0, 0, 0, nullptr);
  // OnProgress returns nothing, so the cancel flag is how a stop reaches the read. Any answer but
  // S_OK sets it, even a success code such as S_FALSE.
  if (answer != S_OK) target->context->cancel.store(1);
}

// Serves as both the root and a file, with root_ deciding how each method answers. For the root,
// record_ keeps its defaults and must not be taken for a file.
class StillItem final : public Item {
 public:
  StillItem(std::string interfacePath, std::string cameraName, std::string transferFolder)
      : interfacePath_(std::move(interfacePath)),
        cameraName_(std::move(cameraName)),
        transferFolder_(std::move(transferFolder)),
        root_(true) {}
  // Copies the root's strings, so a file item stays usable after the root is released.
  StillItem(const StillItem& root, ItemRecord record)
      : interfacePath_(root.interfacePath_),
        cameraName_(root.cameraName_),
        transferFolder_(root.transferFolder_),
        root_(false),
        record_(std::move(record)) {}

  std::string FullName() const override { return root_ ? kRootName : FullNameOf(record_); }
  std::string Name() const override { return root_ ? cameraName_ : record_.name; }
  uint32_t Type() const override {
    return root_ ? item_type::kRoot | item_type::kFolder | item_type::kDevice
                 : ItemTypeOfFileType(record_.fileType);
  }
  // The listed length in whole blocks; the file that a transfer writes can be shorter.
  uint64_t Size() const override { return root_ ? 0 : record_.length; }

  HRESULT EnumChildItems(std::vector<ItemPtr>* items) override {
    if (!items) return E_INVALIDARG;
    items->clear();
    // A file has no children, which is a success with an empty list.
    if (!root_) return S_OK;
    Session session;
    std::vector<ItemRecord> records;
    if (!session.Open(interfacePath_) || !ListItems(session.context(), &records)) return E_FAIL;
    for (ItemRecord& record : records) {
      items->push_back(std::make_shared<StillItem>(*this, std::move(record)));
    }
    return S_OK;
  }

  // Lists the camera afresh for each lookup. E_FAIL means the camera could not be opened or
  // listed, E_INVALIDARG that no child has this name; the root itself is not among the candidates.
  HRESULT FindItemByName(const std::string& fullName, ItemPtr* item) override {
    if (!item) return E_INVALIDARG;
    std::vector<ItemPtr> items;
    if (HRESULT hr = EnumChildItems(&items); FAILED(hr)) return hr;
    for (ItemPtr& candidate : items) {
      if (candidate->FullName() == fullName) {
        *item = std::move(candidate);
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }

  HRESULT DeviceCommand(imaging::DeviceCommand command, ItemPtr* result) override {
    if (result) result->reset();
    if (!root_ || command != DeviceCommand::kDeleteAllItems) return E_INVALIDARG;
    Session session;
    if (!session.Open(interfacePath_)) return E_FAIL;
    StorageContext* context = session.context();
    // The internal memory always; the card only when one is in and formatted
    // (erasing an unformatted card would format it, which nobody asked for).
    if (FAILED(stillcam::TRVCTL_DeleteAll(context, 0))) return E_FAIL;
    // Selecting the card tests whether it can be used, and a card that cannot be selected still
    // lets the command succeed. An E_FAIL from the card comes after the internal memory has been
    // emptied.
    if (SUCCEEDED(stillcam::TRVCTL_SelectStorage(context, 1, nullptr)) &&
        FAILED(stillcam::TRVCTL_DeleteAll(context, 1))) {
      return E_FAIL;
    }
    return S_OK;
  }

  bool CanTransfer() const override { return !root_; }

  HRESULT TransferToFile(DataCallback* callback, StorageMedium* medium) override {
    if (!medium) return E_INVALIDARG;
    // Drops an earlier result before anything can fail, so an error does not leave the former file
    // in the medium.
    medium->Release();
    if (root_) return E_FAIL;
    Session session;
    std::vector<ItemRecord> records;
    if (!session.Open(interfacePath_) || !ListItems(session.context(), &records)) return E_FAIL;
    const ItemRecord* found = nullptr;
    for (const ItemRecord& record : records) {
      // Goes by name because files may have come or gone since this item was listed. The read
      // below then takes the index from the fresh listing, not from record_.
      if (FullNameOf(record) == FullNameOf(record_)) {
        found = &record;
        break;
      }
    }
    if (!found || found->length == 0) return E_FAIL;

    std::vector<uint8_t> bytes;
    try {
      // The length comes from the camera's listing, so a failed allocation is answered as a result
      // instead of an exception.
      bytes.resize(found->length);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    StorageContext* context = session.context();
    ProgressTarget progress{callback, context, found->length};
    int16_t fileType = 0;
    const uint32_t announced =
        stillcam::TRVCTL_ReadItem(context, found->storage, found->index, bytes.data(),
                                  found->length, &fileType, OnProgress, &progress);
    // Zero stands for a failed read and for a cancelled one. No file has been created yet, so
    // there is nothing to remove.
    if (announced == 0) return E_FAIL;
    // The stored bytes up to the camera's file length (the item length is
    // whole 512-byte blocks).
    if (announced < bytes.size()) bytes.resize(announced);

    files::OutputFile out;
    // An empty folder setting is resolved at each transfer, so the TMPDIR of that moment counts.
    const std::string folder = transferFolder_.empty() ? UserTemporaryFolder() : transferFolder_;
    if (!out.OpenUnique(folder, "zkm37-transfer-", ".tmp") || !out.Write(bytes) || !out.Commit()) {
      return E_FAIL;
    }
    if (callback) {
      // Announces the length with a null data pointer, as the bytes are in the file. The answer is
      // ignored: the file is already committed, and it is too late to cancel.
      Ignore(callback->BandedDataCallback(callback_message::kData, 0, 100, 0,
                                          static_cast<int32_t>(bytes.size()), 0, 0, nullptr));
    }
    *medium = StorageMedium(out.path());
    return S_OK;
  }

 private:
  const std::string interfacePath_;
  const std::string cameraName_;
  const std::string transferFolder_;
  const bool root_;
  ItemRecord record_;
};

}  // namespace

std::string ItemNameOfEntry(const char* entryName) {
  std::string name;
  for (const char* p = entryName; *p; ++p) {
    const auto ch = static_cast<unsigned char>(*p);
    // Spaces must go before the test below, which would turn them into '_'.
    if (ch == ' ') continue;
    name += (ch < 0x21 || ch > 0x7E || ch == ':' || ch == '\\' || ch == '/')
                ? '_'
                : static_cast<char>(ch);
  }
  // Runs after the spaces are gone, so ". ." also becomes "_.." and an entry of blanks becomes
  // "_".
  if (name.empty() || name == "." || name == "..") name = "_" + name;
  return name;
}

uint32_t ItemTypeOfFileType(int16_t fileType) {
  switch (fileType) {
    case stillcam::kTypeClip:
      return item_type::kFile | item_type::kVideo;
    case stillcam::kTypeSmallPicture18:
    case stillcam::kTypeSmallPicture:
    case stillcam::kTypePicture:
    case stillcam::kTypeRawPicture:
      return item_type::kFile | item_type::kImage;
    case stillcam::kTypeSound:
      return item_type::kFile | item_type::kAudio;
    // An unknown type is still listed, as a file without a media flag.
    default:
      return item_type::kFile;
  }
}

StillDeviceManager::StillDeviceManager(std::string transferFolder)
    : transferFolder_(std::move(transferFolder)) {}

HRESULT StillDeviceManager::EnumDevices(std::vector<DeviceInfo>* devices) {
  if (!devices) return E_INVALIDARG;
  devices->clear();
  const std::vector<std::string> present = PresentCameras();
  for (size_t n = 0; n < present.size(); ++n) {
    // Unreadable cameras are skipped but keep their number, so the ids can have gaps, such as 0000
    // and 0002.
    if (present[n].empty()) continue;
    devices->push_back({DeviceIdOf(static_cast<uint32_t>(n)),
                        CameraNameOf(static_cast<uint32_t>(n)), present[n], kStillCameraUiClass});
  }
  return S_OK;
}

// Answers E_INVALIDARG for a malformed id and E_FAIL for a well-formed one whose camera is absent
// or does not open. The number is turned into a path here once, and the root keeps to that path
// from then on.
HRESULT StillDeviceManager::CreateDevice(const std::string& deviceId, ItemPtr* root) {
  if (!root) return E_INVALIDARG;
  root->reset();
  const int32_t number = CameraNumberOfId(deviceId);
  if (number < 0) return E_INVALIDARG;
  const std::vector<std::string> present = PresentCameras();
  if (static_cast<size_t>(number) >= present.size() || present[number].empty()) return E_FAIL;
  // The camera must answer now, as a device that is created is opened.
  Session session;
  if (!session.Open(present[number])) return E_FAIL;
  *root = std::make_shared<StillItem>(present[number], CameraNameOf(static_cast<uint32_t>(number)),
                                      transferFolder_);
  return S_OK;
}

}  // namespace zkm37::imaging
