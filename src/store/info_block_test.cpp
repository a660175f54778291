// The conduit information block on every registry kind: blocks built byte
// for byte from registrations, installs from blocks (in any text order),
// the round trip through remove and install, the refusals of blocks that
// are malformed or do not fit their allocation (nothing written, no lock
// left), and installs whose writes fail (nothing left behind).
#include "store/info_block.h"

#include <gtest/gtest.h>
#include <tolvane/tolvane.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/global_memory.h"
#include "registry/call_scope.h"
#include "store/component_key_store.h"
#include "store/value_names.h"
#include "support/faulty_registry.h"
#include "support/registry_fixture.h"

namespace tolvane::store {
namespace {

using Bytes = std::vector<uint8_t>;
using Offsets = std::array<int32_t, 7>;

constexpr Offsets kNoTexts = {-1, -1, -1, -1, -1, -1, -1};
// Header positions of the fields the tests set by hand.
constexpr size_t kTypeAt = 8;
constexpr size_t kCreatorAt = 12;
constexpr size_t kOffsetsAt = 24;

void putLe32(Bytes& bytes, size_t at, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A 52-byte header written field by field, independent of the C struct.
Bytes header(int32_t size, int32_t type, const char* creator, int32_t priority,
             const Offsets& offsets) {
  Bytes bytes(TV_INFO_HEADER_SIZE, 0);
  putLe32(bytes, 0, TV_INFO_BLOCK_VERSION);
  putLe32(bytes, 4, size);
  putLe32(bytes, kTypeAt, type);
  std::memcpy(&bytes[kCreatorAt], creator, std::strlen(creator));
  putLe32(bytes, 20, priority);
  for (size_t i = 0; i < offsets.size(); ++i) putLe32(bytes, kOffsetsAt + 4 * i, offsets[i]);
  return bytes;
}

// A block as a caller builds it: the header, then each text (null: none)
// with its NUL from offset 52 in slot order.
Bytes callerBlock(int32_t type, const char* creator, int32_t priority,
                  const std::array<const char*, 7>& texts) {
  Bytes bytes = header(0, type, creator, priority, kNoTexts);
  for (size_t i = 0; i < texts.size(); ++i) {
    if (!texts[i]) continue;
    putLe32(bytes, kOffsetsAt + 4 * i, static_cast<int32_t>(bytes.size()));
    bytes.insert(bytes.end(), texts[i], texts[i] + std::strlen(texts[i]) + 1);
  }
  putLe32(bytes, 4, static_cast<int32_t>(bytes.size()));
  return bytes;
}

// Global memory that counts what the library does with it and can refuse
// allocations or locks.
class WatchedMemory : public platform::GlobalMemory {
 public:
  explicit WatchedMemory(platform::GlobalMemory& inner) : inner_(inner) {}
  platform::MemHandle alloc(size_t bytes) override {
    ++allocs;
    return failAlloc ? nullptr : inner_.alloc(bytes);
  }
  void* lock(platform::MemHandle h) override {
    if (failLock) return nullptr;
    void* p = inner_.lock(h);
    if (p) ++locks;
    return p;
  }
  bool unlock(platform::MemHandle h) override {
    ++unlocks;
    return inner_.unlock(h);
  }
  bool free(platform::MemHandle h) override {
    ++frees;
    return inner_.free(h);
  }
  size_t size(platform::MemHandle h) override { return inner_.size(h); }

  bool failAlloc = false;
  bool failLock = false;
  int allocs = 0, locks = 0, unlocks = 0, frees = 0;

 private:
  platform::GlobalMemory& inner_;
};

class InfoBlock : public test::RegistryTest {
 protected:
  void TearDown() override {
    for (TvMemHandle h : handles_) platform::globalMemory().free(h);
    test::RegistryTest::TearDown();
  }

  static std::string keyPath(const char* subkey) {
    return std::string(kProductKeyPath) + "\\" + subkey;
  }
  void putRaw(const char* subkey, const char* name, uint32_t type, const void* data,
              uint32_t length) {
    putBytesAt(keyPath(subkey), name, type, data, length);
  }
  void putDword(const char* subkey, const char* name, uint32_t value) {
    putRaw(subkey, name, platform::kRegDword, &value, 4);
  }
  void putText(const char* subkey, const char* name, const char* text) {
    putRaw(subkey, name, platform::kRegSz, text, static_cast<uint32_t>(std::strlen(text) + 1));
  }

  std::vector<std::string> productSubkeys() { return subkeys(kProductKeyPath); }
  // The key's values as name=data texts ("#n" for a number), sorted.
  std::vector<std::string> values(const char* subkey) {
    std::vector<std::string> out;
    platform::RegKey key = nullptr;
    if (reg().openKey(keyPath(subkey).c_str(), platform::kKeyReadWrite, &key) != platform::kRegOk)
      return out;
    for (uint32_t i = 0;; ++i) {
      char name[256];
      uint8_t data[512];
      uint32_t nameLength = sizeof name, type = 0, dataLength = sizeof data;
      if (reg().enumValue(key, i, name, &nameLength, &type, data, &dataLength) != platform::kRegOk)
        break;
      std::string text = std::string(name) + "=";
      if (type == platform::kRegDword) {
        uint32_t v = 0;
        std::memcpy(&v, data, 4);
        text += "#" + std::to_string(v);
      } else {
        EXPECT_EQ(platform::kRegSz, type) << name;
        text += std::string(reinterpret_cast<char*>(data), dataLength);
      }
      out.push_back(text);
    }
    reg().closeKey(key);
    std::sort(out.begin(), out.end());
    return out;
  }

  // A block holding `bytes`, in an allocation of `allocSize` (0: the bytes'
  // size). Freed by the fixture.
  TvMemHandle blockOf(const Bytes& bytes, size_t allocSize = 0) {
    platform::GlobalMemory& memory = platform::globalMemory();
    TvMemHandle h = memory.alloc(allocSize ? allocSize : bytes.size());
    EXPECT_NE(nullptr, h);
    handles_.push_back(h);
    void* p = memory.lock(h);
    std::memcpy(p, bytes.data(), std::min(bytes.size(), memory.size(h)));
    memory.unlock(h);
    return h;
  }
  Bytes bytesOf(TvMemHandle h) {
    platform::GlobalMemory& memory = platform::globalMemory();
    const uint8_t* p = static_cast<const uint8_t*>(memory.lock(h));
    EXPECT_NE(nullptr, p);
    if (!p) return {};
    Bytes out(p, p + memory.size(h));
    memory.unlock(h);
    return out;
  }

  int32_t install(TvMemHandle h, std::string path = std::string()) {
    return registry::runAtomic([&] { return store_.installConduit(h, path); });
  }
  // The block of the registration at `position`; the fixture frees it.
  int32_t get(int32_t position, TvMemHandle* h) {
    const int32_t rc = registry::runAtomic([&] { return store_.getConduitInfo(position, h); });
    if (rc == 0) handles_.push_back(*h);
    return rc;
  }
  Bytes blockOfRegistration(int32_t position = 0) {
    TvMemHandle h = nullptr;
    EXPECT_EQ(0, get(position, &h));
    return h ? bytesOf(h) : Bytes{};
  }

  ComponentKeyStore store_;

 private:
  std::vector<TvMemHandle> handles_;
};

// Text bytes followed by `zeros` zero bytes.
Bytes text(const char* t, size_t zeros = 0) {
  Bytes out(t, t + std::strlen(t) + 1);
  out.insert(out.end(), zeros, 0);
  return out;
}
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_P(InfoBlock, BuiltBlocksFollowTheLayoutByteForByte) {
  putDword("Component0", "Creator", 0x61626364);
  EXPECT_EQ(header(52, 0, "abcd", 2, kNoTexts), blockOfRegistration());

  // x.dll (stored length 6): 8 bytes, the text at 52 and two zeros after it.
  putText("Component0", "Conduit", "x.dll");
  EXPECT_EQ(cat(header(60, 0, "abcd", 2, {52, -1, -1, -1, -1, -1, -1}), text("x.dll", 2)),
            blockOfRegistration());

  // data (stored length 5) follows at once; the zeros gather at the end.
  putText("Component0", "Directory", "data");
  EXPECT_EQ(cat(cat(header(67, 0, "abcd", 2, {52, 58, -1, -1, -1, -1, -1}), text("x.dll")),
                text("data", 4)),
            blockOfRegistration());
}

TEST_P(InfoBlock, AnEmptyTextAddsThreeAndKeepsItsOffsetUnset) {
  putDword("Component0", "Creator", 0x61626364);
  putText("Component0", "Conduit", "");
  EXPECT_EQ(cat(header(55, 0, "abcd", 2, kNoTexts), Bytes(3, 0)), blockOfRegistration());
}

TEST_P(InfoBlock, AllSevenTextsInBlockOrderWithoutTheOtherValues) {
  // Written in another order, under other letter cases, beside values that
  // the block does not carry.
  putDword("Application3", "Creator", 0x77787980);
  putText("Application3", "information", "I");
  putText("Application3", "NAME", "Title");
  putText("Application3", "Username", "me");
  putText("Application3", "Remote0", "DB");
  putText("Application3", "File0", "f.dat");
  putText("Application3", "Directory", "dir");
  putText("Application3", "Conduit", "c.dll");
  putDword("Application3", "PRIORITY", 5);
  putDword("Application3", "Integrate", 1);
  putText("Application3", "Module", "m.exe");
  putText("Application3", "Arguments", "-x");
  putText("Application3", "Other", "o");

  Bytes expected = header(52 + (6 + 4 + 6 + 3 + 3 + 6 + 2) + 7 * 2, KIND_APPLICATION, "wxy\x80", 5,
                          {52, 58, 62, 68, 71, 74, 80});
  for (const char* t : {"c.dll", "dir", "f.dat", "DB", "me", "Title", "I"})
    expected = cat(expected, text(t));
  expected.resize(52 + 30 + 14, 0);
  EXPECT_EQ(expected, blockOfRegistration());
}

TEST_P(InfoBlock, TextsAreReadUpToTheirFirstNulAndNumbersFromTheirFirstFourBytes) {
  putDword("Component0", "Creator", 0x61626364);
  // Stored without a NUL (3 bytes): the text takes 4 bytes of the 5 it adds.
  putRaw("Component0", "Conduit", platform::kRegBinary, "abc", 3);
  // Stored with bytes after its NUL (6 bytes): only "ab" is taken.
  putRaw("Component0", "Name", platform::kRegSz, "ab\0cd", 6);
  const uint8_t priority[6] = {7, 0, 0, 0, 9, 9};
  putRaw("Component0", "Priority", platform::kRegBinary, priority, sizeof priority);
  EXPECT_EQ(cat(cat(header(52 + 5 + 8, 0, "abcd", 7, {52, -1, -1, -1, -1, 56, -1}), text("abc")),
                text("ab", 6)),
            blockOfRegistration());
}

TEST_P(InfoBlock, AnInstalledBlockRoundTripsThroughRemovalAndInstall) {
  putDword("Application0", "Creator", 0x61626364);
  putDword("Application0", "Priority", 4);
  const char* names[] = {"Conduit",  "Directory", "File0",      "Remote0",
                         "Username", "Name",      "Information"};
  const char* texts[] = {"c.dll", "C:\\data", "f.dat", "DB", "me", "Title", "Some info"};
  for (int i = 0; i < 7; ++i) putText("Application0", names[i], texts[i]);
  putDword("Application0", "Integrate", 1);
  putText("Application0", "Module", "m.exe");
  putText("Application0", "Arguments", "-x");

  TvMemHandle h = nullptr;
  ASSERT_EQ(0, get(0, &h));
  const Bytes built = bytesOf(h);
  EXPECT_EQ(TVERR_ALREADY_EXISTS, install(h));

  putDword("Component0", "Creator", 0x77787980);  // takes the first position
  ASSERT_EQ(0, registry::runAtomic([&] { return store_.removeByIndex(1); }));
  ASSERT_EQ(0, install(h));
  EXPECT_EQ(built, bytesOf(h));  // the caller's block is only read

  std::vector<std::string> expected = {"Creator=#1633837924", "Priority=#4"};
  for (int i = 0; i < 7; ++i) expected.push_back(std::string(names[i]) + "=" + texts[i] + '\0');
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, values("Application0"));
  EXPECT_EQ(built, blockOfRegistration(1));
}

TEST_P(InfoBlock, InstallReadsEachTextAtItsOffsetInAnyOrderAndWithGaps) {
  // Texts in reverse slot order with gaps between them, two slots sharing
  // one text, and the creator field's last bytes not zero.
  Bytes bytes = header(0, 0, "abcd", 9, kNoTexts);
  bytes[kCreatorAt + 6] = 'z';
  bytes.resize(60, 0xEE);
  const size_t info = bytes.size();
  bytes = cat(bytes, text("I", 3));
  const size_t name = bytes.size();
  bytes = cat(bytes, text("T"));
  const size_t conduit = bytes.size();
  bytes = cat(bytes, text("c.dll"));
  putLe32(bytes, kOffsetsAt + 4 * info::kInformation, static_cast<int32_t>(info));
  putLe32(bytes, kOffsetsAt + 4 * info::kName, static_cast<int32_t>(name));
  putLe32(bytes, kOffsetsAt + 4 * info::kUsername, static_cast<int32_t>(name));
  putLe32(bytes, kOffsetsAt + 4 * info::kConduit, static_cast<int32_t>(conduit));
  ASSERT_EQ(0, install(blockOf(bytes)));
  EXPECT_EQ((std::vector<std::string>{"Conduit=c.dll" + std::string(1, '\0'), "Creator=#1633837924",
                                      "Information=I" + std::string(1, '\0'),
                                      "Name=T" + std::string(1, '\0'), "Priority=#9",
                                      "Username=T" + std::string(1, '\0')}),
            values("Component0"));
}

TEST_P(InfoBlock, InstallTypesChooseThePrefixAndReadBackAsKinds) {
  struct Case {
    int32_t type;
    const char* creator;
    const char* key;
    int32_t kind;
  };
  const Case cases[] = {{0, "aaaa", "Component0", 0},   {-1, "bbbb", "Component1", 0},
                        {4, "cccc", "Component2", 0},   {1, "dddd", "Application0", 1},
                        {2, "eeee", "Application1", 1}, {3, "ffff", "Application2", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_EQ(0, install(blockOf(callerBlock(c.type, c.creator, 3, {}))));
    // Every offset -1: only the two numbers are written.
    CreatorId id = 0;
    ASSERT_EQ(0, creator::textToCreatorId(c.creator, &id));
    EXPECT_EQ((std::vector<std::string>{"Creator=#" + std::to_string(id), "Priority=#3"}),
              values(c.key));
  }
  const int32_t count = registry::runAtomic([&] { return store_.countRecords(); });
  ASSERT_EQ(6, count);
  for (int32_t position = 0; position < count; ++position) {
    const Bytes block = blockOfRegistration(position);
    ASSERT_EQ(52u, block.size());
    EXPECT_EQ(position < 3 ? 0 : 1, block[kTypeAt]);
  }
}

TEST_P(InfoBlock, RefusedBlocksWriteNothingAndLeaveNoLock) {
  const Bytes good = callerBlock(0, "abcd", 2, {"c.dll", nullptr, "f.dat"});
  auto with = [&](size_t at, int32_t value) {
    Bytes b = good;
    putLe32(b, at, value);
    return b;
  };
  // No NUL anywhere after the creator field's start: a read of the field as
  // a plain text would run off the header.
  Bytes noNulInCreator = callerBlock(0, "", 0x01010101, {});
  std::memcpy(&noNulInCreator[kCreatorAt], "abcdefgh", 8);
  Bytes unterminated = good;
  unterminated.back() = 't';  // "f.dat" runs to the end of the block
  const int32_t size = static_cast<int32_t>(good.size());

  struct Case {
    const char* what;
    Bytes bytes;
    size_t allocSize;
    int32_t expected;
  };
  const Case cases[] = {
      {"three-character creator", callerBlock(0, "abc", 2, {}), 0, TVERR_BAD_CREATOR},
      {"five-character creator", callerBlock(0, "abcde", 2, {}), 0, TVERR_BAD_CREATOR},
      {"empty creator", callerBlock(0, "", 2, {}), 0, TVERR_BAD_CREATOR},
      {"creator without NUL in its field", noNulInCreator, 0, TVERR_BAD_CREATOR},
      {"smaller than the header", Bytes(good.begin(), good.begin() + 51), 0, TVERR_BAD_HANDLE},
      {"offset at the end", with(kOffsetsAt + 4 * 6, size), 0, TVERR_BAD_HANDLE},
      {"offset far outside", with(kOffsetsAt + 4 * 3, 0x7FFFFFF0), 0, TVERR_BAD_HANDLE},
      {"negative offset", with(kOffsetsAt + 4 * 1, -2), 0, TVERR_BAD_HANDLE},
      {"text not terminated", unterminated, 0, TVERR_BAD_HANDLE},
      {"text cut by the allocation", good, good.size() - 1, TVERR_BAD_HANDLE},
  };
  WatchedMemory watched(platform::globalMemory());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TvMemHandle h = blockOf(c.bytes, c.allocSize);
    platform::GlobalMemory* previous = platform::substituteGlobalMemory(&watched);
    EXPECT_EQ(c.expected, install(h));
    platform::substituteGlobalMemory(previous);
    EXPECT_EQ(watched.locks, watched.unlocks);
    EXPECT_EQ(0, watched.frees);
    EXPECT_TRUE(productSubkeys().empty());
  }
  EXPECT_EQ(TVERR_BAD_HANDLE, install(nullptr));
  EXPECT_EQ(TVERR_UNSUPPORTED, install(blockOf(good), "Software\\Elsewhere"));
  EXPECT_TRUE(productSubkeys().empty());

  // The unchanged block installs.
  EXPECT_EQ(0, install(blockOf(good)));
  EXPECT_EQ(std::vector<std::string>{"Component0"}, productSubkeys());
}

TEST_P(InfoBlock, AnAlreadyRegisteredCreatorOrAnUnlockableBlockCreatesNoKey) {
  putDword("Application0", "Creator", 0x61626364);
  EXPECT_EQ(TVERR_ALREADY_EXISTS, install(blockOf(callerBlock(0, "abcd", 2, {"c.dll"}))));
  EXPECT_EQ(std::vector<std::string>{"Application0"}, productSubkeys());

  const TvMemHandle h = blockOf(callerBlock(0, "wxyz", 2, {"c.dll"}));
  WatchedMemory watched(platform::globalMemory());
  watched.failLock = true;
  platform::GlobalMemory* previous = platform::substituteGlobalMemory(&watched);
  EXPECT_EQ(TVERR_NO_MEMORY, install(h));
  platform::substituteGlobalMemory(previous);
  EXPECT_EQ(std::vector<std::string>{"Application0"}, productSubkeys());
}

TEST_P(InfoBlock, AFailingValueWriteIsReportedAndLeavesNoRegistration) {
  const TvMemHandle h =
      blockOf(callerBlock(1, "abcd", 2, {"c", "d", "f", "r", "u", "n", "the last one"}));
  ASSERT_EQ(0, registry::runAtomic([&] { return store_.installCreator("wxyz", 0); }));
  test::FaultyRegistry faulty(reg());
  platform::Registry* previous = platform::substituteRegistry(&faulty);
  // Count the registry functions of one whole install; its last one is the
  // last value write.
  ASSERT_EQ(0, install(h));
  const int64_t calls = faulty.calls();
  ASSERT_EQ(0, registry::runAtomic([&] { return store_.removeByIndex(1); }));

  // An error the registry gives in ordinary use (no storage failure, so no
  // rollback) and a storage failure: both are reported and both leave only
  // the registration that was there before.
  for (long error : {platform::kRegAccessDenied, platform::kRegWriteFault}) {
    SCOPED_TRACE(error);
    faulty.resetCount();
    faulty.failNth(calls, error);
    EXPECT_EQ(TVERR_WRITE_FAILED, install(h));
    EXPECT_TRUE(faulty.fired());
    faulty.clear();
    EXPECT_EQ(std::vector<std::string>{"Component0"}, productSubkeys());
  }
  // The first write refused.
  faulty.failAlways(test::FaultyRegistry::kSet, platform::kRegAccessDenied);
  EXPECT_EQ(TVERR_WRITE_FAILED, install(h));
  faulty.clear();
  platform::substituteRegistry(previous);
  EXPECT_EQ(std::vector<std::string>{"Component0"}, productSubkeys());
}

TEST_P(InfoBlock, GetConduitInfoRefusalsLeaveTheLocationAsExpected) {
  TvMemHandle h = reinterpret_cast<TvMemHandle>(0x1);
  EXPECT_EQ(TVERR_INDEX_RANGE, get(0, &h));
  EXPECT_EQ(reinterpret_cast<TvMemHandle>(0x1), h);
  putDword("Component0", "Creator", 0x61626364);
  EXPECT_EQ(TVERR_INDEX_RANGE, get(1, &h));
  EXPECT_EQ(TVERR_INDEX_RANGE, get(-1, &h));
  EXPECT_EQ(reinterpret_cast<TvMemHandle>(0x1), h);

  WatchedMemory watched(platform::globalMemory());
  platform::GlobalMemory* previous = platform::substituteGlobalMemory(&watched);
  EXPECT_EQ(TVERR_NULL_ARGUMENT, get(0, nullptr));
  EXPECT_EQ(0, watched.allocs);

  watched.failAlloc = true;
  EXPECT_EQ(TVERR_NO_MEMORY, get(0, &h));
  EXPECT_EQ(nullptr, h);

  // A block that cannot be locked is freed again.
  watched.failAlloc = false;
  watched.failLock = true;
  h = reinterpret_cast<TvMemHandle>(0x1);
  EXPECT_EQ(TVERR_NO_MEMORY, get(0, &h));
  EXPECT_EQ(nullptr, h);
  EXPECT_EQ(2, watched.allocs);
  EXPECT_EQ(1, watched.frees);

  watched.failLock = false;
  ASSERT_EQ(0, get(0, &h));
  EXPECT_EQ(watched.locks, watched.unlocks);
  platform::substituteGlobalMemory(previous);
  EXPECT_EQ(52u, platform::globalMemory().size(h));
}

TOLVANE_ON_EVERY_REGISTRY(InfoBlock);

}  // namespace
}  // namespace tolvane::store
