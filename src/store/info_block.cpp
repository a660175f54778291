// The conduit information block: reading a caller's block safely, building
// a new one from a registration, and the store's two operations on it,
// installConduit (a new registration from a block) and getConduitInfo (a
// new block from a registration).
//
// Ownership: a block given to installConduit stays the caller's and is
// never freed here; a block made by getConduitInfo is the caller's from the
// moment its handle is stored in the caller's location. No block is left
// locked and no key left open when an operation returns.
#include "store/info_block.h"

#include <tolvane/tolvane.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/global_memory.h"
#include "registry/primitives.h"
#include "store/component_key_store.h"
#include "store/value_names.h"

namespace tolvane::store {

namespace info {

namespace {

constexpr const char* kTextValueNames[kTextCount] = {kConduitValue,    kDirectoryValue, kFileValue,
                                                     kRemoteValue,     kUsernameValue,  kNameValue,
                                                     kInformationValue};

// The order in which an install writes the texts.
constexpr TextSlot kWriteOrder[kTextCount] = {kConduit, kDirectory,   kFile,    kRemote,
                                              kName,    kInformation, kUsername};

// One lock on a block, released when the guard goes.
class BlockLock {
 public:
  BlockLock(platform::GlobalMemory& memory, TvMemHandle handle)
      : memory_(memory), handle_(handle), data_(static_cast<uint8_t*>(memory.lock(handle))) {}
  ~BlockLock() {
    if (data_) memory_.unlock(handle_);
  }
  BlockLock(const BlockLock&) = delete;
  BlockLock& operator=(const BlockLock&) = delete;
  uint8_t* data() const { return data_; }

 private:
  platform::GlobalMemory& memory_;
  TvMemHandle handle_;
  uint8_t* data_;
};

// The header's offset field of each slot.
int32_t ConduitInfoBlock::*const kOffsetFields[kTextCount] = {
    &ConduitInfoBlock::conduitOffset,    &ConduitInfoBlock::directoryOffset,
    &ConduitInfoBlock::fileOffset,       &ConduitInfoBlock::remoteOffset,
    &ConduitInfoBlock::usernameOffset,   &ConduitInfoBlock::nameOffset,
    &ConduitInfoBlock::informationOffset};

// The first four bytes of a value's data, least significant first; bytes
// the data lacks count as 0.
uint32_t firstFourBytes(const uint8_t* data, uint32_t length) {
  uint32_t number = 0;
  for (uint32_t i = 0; i < 4 && i < length; ++i)
    number |= static_cast<uint32_t>(data[i]) << (8 * i);
  return number;
}

}  // namespace

const char* textValueName(TextSlot slot) {
  return kTextValueNames[slot];
}

int32_t readInfoBlock(TvMemHandle handle, ConduitInfo* out) {
  if (!handle) return TVERR_BAD_HANDLE;
  platform::GlobalMemory& memory = platform::globalMemory();
  const BlockLock lock(memory, handle);
  if (!lock.data()) return TVERR_NO_MEMORY;
  const size_t size = memory.size(handle);
  if (size < TV_INFO_HEADER_SIZE) return TVERR_BAD_HANDLE;
  const uint8_t* bytes = lock.data();

  ConduitInfoBlock header;
  std::memcpy(&header, bytes, sizeof header);
  ConduitInfo info;
  for (int slot = 0; slot < kTextCount; ++slot) {
    const int32_t offset = header.*kOffsetFields[slot];
    if (offset == -1) continue;
    if (offset < 0 || static_cast<size_t>(offset) >= size) return TVERR_BAD_HANDLE;
    const uint8_t* text = bytes + offset;
    const void* nul = std::memchr(text, 0, size - static_cast<size_t>(offset));
    if (!nul) return TVERR_BAD_HANDLE;
    const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - text);
    info.texts[slot].present = true;
    info.texts[slot].text.assign(reinterpret_cast<const char*>(text), length);
    info.texts[slot].storedLength = static_cast<uint32_t>(length + 1);
  }

  // The creator field is a text only when it ends within its 8 bytes.
  if (!std::memchr(header.creator, 0, sizeof header.creator)) return TVERR_BAD_CREATOR;
  if (creator::textToCreatorId(header.creator, &info.creator) != 0) return TVERR_BAD_CREATOR;
  info.type = header.type;
  info.priority = static_cast<uint32_t>(header.priority);
  *out = std::move(info);
  return 0;
}

int32_t buildInfoBlock(const ConduitInfo& info, TvMemHandle* location) {
  if (!location) return TVERR_NULL_ARGUMENT;
  size_t size = TV_INFO_HEADER_SIZE;
  for (const InfoText& text : info.texts) {
    if (text.present) size += static_cast<size_t>(text.storedLength) + 2;
  }

  platform::GlobalMemory& memory = platform::globalMemory();
  TvMemHandle handle = memory.alloc(size);
  *location = handle;
  if (!handle) return TVERR_NO_MEMORY;
  {
    const BlockLock lock(memory, handle);
    if (lock.data()) {
      ConduitInfoBlock header{};
      header.version = TV_INFO_BLOCK_VERSION;
      header.size = static_cast<int32_t>(size);
      header.type = info.type;
      const int32_t field = sizeof header.creator;
      creator::creatorIdToText(info.creator, header.creator, &field);  // all zero when refused
      header.priority = static_cast<int32_t>(info.priority);

      // Each text takes its length + 1 bytes of the (stored length + 2) it
      // was given room for, so the cursor never passes `size`.
      uint8_t* bytes = lock.data();
      size_t cursor = TV_INFO_HEADER_SIZE;
      for (int slot = 0; slot < kTextCount; ++slot) {
        header.*kOffsetFields[slot] = -1;
        const InfoText& text = info.texts[slot];
        if (!text.present || text.text.empty()) continue;
        header.*kOffsetFields[slot] = static_cast<int32_t>(cursor);
        std::memcpy(bytes + cursor, text.text.c_str(), text.text.size() + 1);
        cursor += text.text.size() + 1;
      }
      std::memcpy(bytes, &header, sizeof header);
      return 0;
    }
  }
  memory.free(handle);
  *location = nullptr;
  return TVERR_NO_MEMORY;
}

void readInfoValues(registry::RegKey key, ConduitInfo* out) {
  registry::forEachReadableValue(key, [&](const registry::ReadableValue& value) {
    const char* name = value.name;
    const uint8_t* data = value.data;
    const uint32_t dataLength = value.size;
    if (registry::namesEqual(name, kCreatorValue)) {
      out->creator = firstFourBytes(data, dataLength);
      return true;
    }
    if (registry::namesEqual(name, kPriorityValue)) {
      out->priority = firstFourBytes(data, dataLength);
      return true;
    }
    for (int slot = 0; slot < kTextCount; ++slot) {
      if (!registry::namesEqual(name, kTextValueNames[slot])) continue;
      InfoText& text = out->texts[slot];
      const void* nul = std::memchr(data, 0, dataLength);
      const size_t length =
          nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : dataLength;
      text.present = true;
      text.text.assign(reinterpret_cast<const char*>(data), length);
      text.storedLength = dataLength;
      break;
    }
    return true;
  });
}

int32_t checkInfoTexts(const ConduitInfo& info) {
  for (int slot = 0; slot < kTextCount; ++slot) {
    const InfoText& text = info.texts[slot];
    if (!text.present) continue;
    if (const int32_t rc = registry::checkTextValue(kTextValueNames[slot], text.text.c_str());
        rc != 0)
      return rc;
  }
  return 0;
}

int32_t writeInfoValues(registry::RegKey key, const ConduitInfo& info) {
  if (const int32_t rc = registry::writeDword(key, kCreatorValue, info.creator); rc != 0) return rc;
  if (const int32_t rc = registry::writeDword(key, kPriorityValue, info.priority); rc != 0)
    return rc;
  for (const TextSlot slot : kWriteOrder) {
    const InfoText& text = info.texts[slot];
    if (!text.present) continue;
    if (const int32_t rc = registry::writeString(key, kTextValueNames[slot], text.text.c_str());
        rc != 0)
      return rc;
  }
  return 0;
}

}  // namespace info

namespace {

// A key open for the length of one operation.
struct OpenKey {
  registry::RegKey key = nullptr;
  OpenKey() = default;
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  ~OpenKey() {
    if (key) registry::regCloseKey(key);
  }
};

}  // namespace

// Only the empty key path (the one every caller of the library passes) is
// provided: any other gives TVERR_UNSUPPORTED before the block is looked at,
// and nothing is written. The block is read and checked whole before any key
// is touched, so a block that cannot be locked or read, a full list
// (TVERR_INDEX_RANGE) and a text too long to be read back
// (TVERR_WRITE_FAILED) leave the registry as it was. A value that cannot be written is reported
// with its code and the new key is deleted again, so no half-made registration stays.
int32_t ComponentKeyStore::installConduit(TvMemHandle block, std::string keyPath) {
  if (!block) return TVERR_BAD_HANDLE;
  if (!keyPath.empty()) return TVERR_UNSUPPORTED;
  info::ConduitInfo conduit;
  if (const int32_t rc = info::readInfoBlock(block, &conduit); rc != 0) return rc;

  refreshRecords();
  if (findByCreator(conduit.creator) >= 0) return TVERR_ALREADY_EXISTS;
  if (listIsFull()) return TVERR_INDEX_RANGE;
  if (const int32_t rc = info::checkInfoTexts(conduit); rc != 0) return rc;

  std::string productPath;
  getProductKeyPath(productPath);
  const std::string base = installBasePath(conduit.type);
  const std::string path = base + std::to_string(firstFreeNumber(base));
  int32_t written = 0;
  {
    OpenKey opened;
    if (registry::openOrCreateKey(path.c_str(), &opened.key) != 0) return TVERR_KEY_OPEN_FAILED;
    written = info::writeInfoValues(opened.key, conduit);
  }
  if (written != 0 && path.size() > productPath.size() + 1) {
    registry::deleteSubkey(productPath.c_str(), path.substr(productPath.size() + 1).c_str());
  }
  return written;
}

// A null location gives TVERR_NULL_ARGUMENT before anything is read or
// allocated. On TVERR_INDEX_RANGE and TVERR_KEY_OPEN_FAILED the location is
// left as it was; on TVERR_NO_MEMORY it holds null.
int32_t ComponentKeyStore::getConduitInfo(int32_t position, TvMemHandle* handle) {
  if (!handle) return TVERR_NULL_ARGUMENT;
  if (const int32_t rc = checkIndex(position); rc != 0) return rc;
  const ConduitRecord& record = records[position];
  info::ConduitInfo conduit;
  conduit.type = static_cast<int32_t>(record.kind);
  {
    OpenKey opened;
    if (registry::openKey(recordKeyPath(record).c_str(), &opened.key, false) != 0)
      return TVERR_KEY_OPEN_FAILED;
    info::readInfoValues(opened.key, &conduit);
  }
  return info::buildInfoBlock(conduit, handle);
}

}  // namespace tolvane::store
