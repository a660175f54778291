// The registry access primitives on every registry kind: opening and
// creating, deleting, the value search (case, the fixed buffers, where it
// ends), the 32-bit and text reads with their size and default rules, the
// writes, and the by-path forms with the empty-text removal.
#include "registry/primitives.h"

#include <gtest/gtest.h>
#include <tolvane/tolvane.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/memory/memory_registry.h"
#include "registry/call_scope.h"
#include "support/forwarding_registry.h"
#include "support/registry_fixture.h"

namespace tolvane::registry {
namespace {

// This is the direct child Component0 of kParent, so tests can remove it with
// deleteSubkey(kParent, "Component0") and then look for it under this full path.
constexpr char kKey[] = "Software\\Tarvenco\\Quendel\\Component0";
constexpr char kParent[] = "Software\\Tarvenco\\Quendel";

// A path no registry creates: its last name is longer than a key name may be.
const std::string kUncreatable = std::string("Software\\Tarvenco\\") + std::string(256, 'k');

// The tests act through the primitives but prepare and inspect state around them: the put and make
// helpers set keys up, and values() reads them back from the registry itself. A fault in the value
// search therefore cannot hide in the check of a write.
class Primitives : public test::RegistryTest {
 protected:
  void TearDown() override {
    // Every primitive but openKey closes what it opened.
    EXPECT_EQ(0u, openHandles());
    test::RegistryTest::TearDown();
  }

  // Handles are counted only when the registry under test is a MemoryRegistry. For another kind
  // the cast gives null and the count is 0, so the leak check in TearDown passes there whatever
  // was left open.
  size_t openHandles() {
    auto* memory = dynamic_cast<platform::MemoryRegistry*>(&reg());
    return memory ? memory->openHandles() : 0;
  }

  // Every value of a key as the seam reports it: name, type and data.
  struct Raw {
    std::string name;
    uint32_t type;
    std::vector<uint8_t> data;
  };
  // Reads with larger buffers than the value search uses, so values that the search stops at still
  // show up here. A key that cannot be opened gives the same empty list as a key without values;
  // tests that care about the difference also ask keyExists.
  std::vector<Raw> values(const char* path) {
    std::vector<Raw> out;
    platform::RegKey key = nullptr;
    if (reg().openKey(path, platform::kKeyReadWrite, &key) != platform::kRegOk) return out;
    for (uint32_t i = 0;; ++i) {
      char name[1024];
      uint8_t data[2048];
      // The lengths go in as capacities and come back as actual sizes, so they must be set anew
      // for each value. Otherwise a short value would shrink the room offered to the next one.
      uint32_t nameLen = sizeof name, type = 0, dataLen = sizeof data;
      if (reg().enumValue(key, i, name, &nameLen, &type, data, &dataLen) != platform::kRegOk) break;
      // The data are copied by length and not up to a NUL, so embedded and trailing NULs stay
      // visible to the comparisons.
      out.push_back({name, type, std::vector<uint8_t>(data, data + dataLen)});
    }
    reg().closeKey(key);
    return out;
  }

  // Runs `op` in one call scope, as an export would.
  int32_t atomically(const std::function<int32_t()>& op) { return runAtomic(op); }

  // Opens `path` through the primitive, runs `op` on the key and closes it,
  // all in one call scope.
  int32_t onKey(const char* path, const std::function<int32_t(RegKey)>& op) {
    // A failed open is returned as the result and `op` never runs, so a test expecting 0 also
    // proves that the key was there. The handle is closed after `op` whatever it returned, which
    // the handle count in TearDown relies on.
    return runAtomic([&] {
      RegKey key = nullptr;
      const int32_t opened = openKey(path, &key, false);
      if (opened != 0) return opened;
      const int32_t rc = op(key);
      regCloseKey(key);
      return rc;
    });
  }
};

// A registry in front of the test's own that records the access asked for by
// every open and create.
class AccessRecorder : public test::ForwardingRegistry {
 public:
  // Putting the recorder in place returns the registry that was active before, and the destructor
  // puts that one back. Recorders must therefore be destroyed in the reverse order of their
  // construction, as scoped locals are.
  explicit AccessRecorder(platform::Registry& inner) : ForwardingRegistry(inner) {
    previous_ = platform::substituteRegistry(this);
  }
  ~AccessRecorder() override { platform::substituteRegistry(previous_); }

  struct Open {
    std::string call;
    std::string path;
    uint32_t access;
  };
  std::vector<Open> opens;

  long openKey(const char* path, uint32_t access, platform::RegKey* key) override {
    // The call is noted before it is forwarded, so an open that fails is recorded too. A null path
    // is noted as empty text because std::string cannot be built from null.
    opens.push_back({"open", path ? path : "", access});
    return inner().openKey(path, access, key);
  }
  long createKey(const char* path, uint32_t access, platform::RegKey* key) override {
    opens.push_back({"create", path ? path : "", access});
    return inner().createKey(path, access, key);
  }

 private:
  platform::Registry* previous_ = nullptr;
};

TEST_P(Primitives, OpenFindsExistingKeysAndCreatesOnlyWhenAsked) {
  // A made-up handle that is never used as a key. Finding it unchanged after the failed open shows
  // that openKey leaves the caller's variable alone on failure.
  RegKey key = reinterpret_cast<RegKey>(0x1);
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, atomically([&] { return openKey(kKey, &key, false); }));
  EXPECT_EQ(reinterpret_cast<RegKey>(0x1), key);
  EXPECT_FALSE(keyExists("Software\\Tarvenco"));

  EXPECT_EQ(0, atomically([&] {
              const int32_t rc = openOrCreateKey(kKey, &key);
              if (rc == 0) regCloseKey(key);
              return rc;
            }));
  // Only the full path was asked for, so the three keys above it must have been created along the
  // way.
  for (const char* path : {"Software", "Software\\Tarvenco", kParent, kKey}) {
    EXPECT_TRUE(keyExists(path)) << path;
  }
  // An existing key opens without create, whatever the case of the path,
  // and the handle allows writing although the caller may only read.
  EXPECT_EQ(0, atomically([&] {
              RegKey k = nullptr;
              int32_t rc = openKey("SOFTWARE\\tarvenco\\QUENDEL\\component0", &k, false);
              if (rc != 0) return rc;
              rc = writeDword(k, "Priority", 3);
              regCloseKey(k);
              return rc;
            }));

  // Creation is asked for in both calls, so the results come from the null arguments and not from
  // a key that is merely missing.
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, atomically([&] { return openKey(nullptr, &key, true); }));
  EXPECT_EQ(TVERR_NULL_ARGUMENT, atomically([&] { return openKey(kKey, nullptr, true); }));
  // A path the registry refuses to create.
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED,
            atomically([&] { return openKey(kUncreatable.c_str(), &key, true); }));
}

// Runs the by-path forms and deleteSubkey once each or more and compares the exact sequence of
// opens and creates. An additional open, or one with other access, fails the test.
TEST_P(Primitives, OpensAskForReadWriteAndDeletesForWriteAlone) {
  putTextAt(kKey, "Conduit", "x.dll");
  makeKey("Software\\Tarvenco\\Quendel\\Component1");
  // Built after the keys are prepared, so that the setup calls do not appear among the recorded
  // opens.
  AccessRecorder recorder(reg());
  uint32_t number = 0;
  char buffer[16];
  int32_t size = sizeof buffer;
  atomically([&] {
    readDwordAtPath(kKey, "Priority", &number, 2);
    readStringAtPath(kKey, "Conduit", buffer, &size, nullptr);
    writeDwordAtPath("Software\\Tarvenco\\Quendel\\Component2", "Priority", 1);
    writeStringAtPath(kKey, "Name", "title");
    writeStringAtPath(kKey, "Conduit", "");
    deleteSubkey(kParent, "Component1");
    return 0;
  });
  // Seven entries come from six calls, because Component2 does not exist: writeDwordAtPath first
  // tries to open it, fails, and then creates it. The empty text for Conduit turns into a value
  // deletion, which gives the first of the two write-only opens; deleteSubkey gives the second.
  const std::vector<std::pair<std::string, uint32_t>> expected = {
      {"open", platform::kKeyReadWrite}, {"open", platform::kKeyReadWrite},
      {"open", platform::kKeyReadWrite}, {"create", platform::kKeyReadWrite},
      {"open", platform::kKeyReadWrite}, {"open", platform::kKeyWrite},
      {"open", platform::kKeyWrite},
  };
  ASSERT_EQ(expected.size(), recorder.opens.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].first, recorder.opens[i].call) << i;
    EXPECT_EQ(expected[i].second, recorder.opens[i].access) << i << " " << recorder.opens[i].path;
  }
  // The last call was deleteSubkey, so this shows that it opened the parent and not the subkey to
  // be removed.
  EXPECT_EQ(kParent, recorder.opens.back().path);
}

TEST_P(Primitives, DeleteSubkeyRemovesOneSubkeyOfAParent) {
  makeKey("Software\\Tarvenco\\Quendel\\Component0");
  makeKey("Software\\Tarvenco\\Quendel\\Component1");
  // The subkey is found although the case differs. The later attempt with the original spelling
  // fails because this call has already removed it.
  EXPECT_EQ(0, atomically([] { return deleteSubkey(kParent, "COMPONENT0"); }));
  EXPECT_FALSE(keyExists(kKey));
  EXPECT_TRUE(keyExists("Software\\Tarvenco\\Quendel\\Component1"));

  // No such subkey, no such parent, and names that would not name a subkey.
  EXPECT_EQ(TVERR_DELETE_FAILED, atomically([] { return deleteSubkey(kParent, "Component0"); }));
  EXPECT_EQ(TVERR_DELETE_FAILED,
            atomically([] { return deleteSubkey("Software\\Tarvenco\\Nowhere", "Component1"); }));
  EXPECT_EQ(TVERR_DELETE_FAILED, atomically([] { return deleteSubkey(kParent, ""); }));
  EXPECT_EQ(TVERR_DELETE_FAILED, atomically([] { return deleteSubkey(kParent, nullptr); }));
  EXPECT_EQ(TVERR_DELETE_FAILED, atomically([] { return deleteSubkey(nullptr, "Quendel"); }));
  // The refused null and empty names must not have taken effect on the parent key itself.
  EXPECT_TRUE(keyExists(kParent));
}

TEST_P(Primitives, DeleteValueRemovesOnlyAnExistingValue) {
  putTextAt(kKey, "Conduit", "x.dll");
  putTextAt(kKey, "Name", "title");
  EXPECT_EQ(0, atomically([] { return deleteValue(kKey, "conduit"); }));
  // The count is asserted before element 0 is used, since indexing an empty list would be
  // undefined.
  ASSERT_EQ(1u, values(kKey).size());
  EXPECT_EQ("Name", values(kKey)[0].name);
  EXPECT_EQ(TVERR_DELETE_FAILED, atomically([] { return deleteValue(kKey, "Conduit"); }));
  EXPECT_EQ(TVERR_DELETE_FAILED,
            atomically([] { return deleteValue("Software\\Tarvenco\\Nowhere", "Conduit"); }));
  EXPECT_EQ(TVERR_DELETE_FAILED, atomically([] { return deleteValue(nullptr, "Name"); }));
}

TEST_P(Primitives, NamesMatchOnlyAsciiLettersWithoutCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // The pairs "[" and "{", and "@" and "`", differ by 0x20 just as the two cases of a letter do
  // (0x5B and 0x7B, 0x40 and 0x60), so a comparison that only ignores that bit would wrongly match
  // them. The bytes 0xC9 and 0xE9 differ in the same way and would match under a locale's case
  // rules. The null entries check that null equals the empty name and nothing longer.
  const Case cases[] = {
      {"Priority", "priority", true},
      {"Priority", "PRIORITY", true},
      {"File0", "FILE0", true},
      {"Priority", "Priorit", false},
      {"Priorit", "Priority", false},
      {"[", "{", false},
      {"@", "`", false},
      {"\xC9", "\xE9", false},
      {"", "", true},
      {nullptr, "", true},
      {"a", nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.equal, namesEqual(c.a, c.b))
        << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)");
  }
}

TEST_P(Primitives, ReadDwordFindsTheValueWithoutCaseAndTakesItsFirstFourBytes) {
  // Priority is stored between two other values, so the search has to pass over one that does not
  // match and stop before the one after it.
  putTextAt(kKey, "Conduit", "x.dll");
  putDwordAt(kKey, "Priority", 7);
  putDwordAt(kKey, "Zeta", 9);
  for (const char* name : {"priority", "PRIORITY", "Priority"}) {
    uint32_t number = 0;
    EXPECT_EQ(0, onKey(kKey, [&](RegKey k) { return readDword(k, name, &number, 2); }));
    EXPECT_EQ(7u, number) << name;
  }

  // The type is not looked at; data shorter than four bytes lack high bytes.
  struct Case {
    uint32_t type;
    std::vector<uint8_t> data;
    uint32_t expected;
  };
  // The bytes 01 02 03 04 give 0x04030201 and the four after them are ignored. The two bytes 34 12
  // give 0x1234, and FF FF FF gives 0x00FFFFFF, with the absent high byte 0 and no sign extension.
  // The entry without data must give 0 and not the default 2, because the value does exist.
  const Case cases[] = {
      {platform::kRegBinary, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 0x04030201u},
      {platform::kRegSz, {'a', 'b', 'c', 0}, 0x00636261u},
      {platform::kRegBinary, {0x34, 0x12}, 0x1234u},
      {platform::kRegBinary, {0xFF, 0xFF, 0xFF}, 0x00FFFFFFu},
      {platform::kRegBinary, {0x80}, 0x80u},
      {platform::kRegNone, {}, 0u},
  };
  for (const Case& c : cases) {
    putBytesAt(kKey, "Blob", c.type, c.data.data(), static_cast<uint32_t>(c.data.size()));
    // Every byte of this start value is nonzero, so bytes of the result that were left unwritten
    // for short data would show up in the comparison.
    uint32_t number = 0xDEADBEEFu;
    EXPECT_EQ(0, onKey(kKey, [&](RegKey k) { return readDword(k, "blob", &number, 2); }));
    EXPECT_EQ(c.expected, number) << c.data.size() << " bytes";
  }
}

TEST_P(Primitives, ReadDwordReportsTheDefaultForAnAbsentValue) {
  putDwordAt(kKey, "Priority", 7);
  uint32_t number = 0;
  // An absent value still returns 0, so a caller can tell it from a stored one only by choosing a
  // default that is not otherwise used. The default here has all bits set and must pass through
  // unchanged.
  EXPECT_EQ(0,
            onKey(kKey, [&](RegKey k) { return readDword(k, "Integrate", &number, 0xFFFFFFFFu); }));
  EXPECT_EQ(0xFFFFFFFFu, number);
  EXPECT_EQ(TVERR_NULL_ARGUMENT,
            onKey(kKey, [&](RegKey k) { return readDword(k, "Priority", nullptr, 2); }));
}

TEST_P(Primitives, ReadDwordAtPathNeedsTheKeyButNotTheValue) {
  uint32_t number = 42;
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED,
            atomically([&] { return readDwordAtPath(kKey, "Priority", &number, 2); }));
  EXPECT_EQ(42u, number);
  // With a null result the outcome depends on the key: while it is missing the open fails first
  // and decides the code. The same call after makeKey gives TVERR_NULL_ARGUMENT instead.
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED,
            atomically([&] { return readDwordAtPath(kKey, "Priority", nullptr, 2); }));
  EXPECT_FALSE(keyExists(kKey)) << "a read created the key";

  makeKey(kKey);
  EXPECT_EQ(0, atomically([&] { return readDwordAtPath(kKey, "Priority", &number, 2); }));
  EXPECT_EQ(2u, number);
  EXPECT_EQ(TVERR_NULL_ARGUMENT,
            atomically([&] { return readDwordAtPath(kKey, "Priority", nullptr, 2); }));
  putDwordAt(kKey, "Priority", 5);
  EXPECT_EQ(0, atomically([&] { return readDwordAtPath(kKey, "PRIORITY", &number, 2); }));
  EXPECT_EQ(5u, number);
}

// A text read into a buffer marked with '#', so that untouched bytes show.
struct TextRead {
  int32_t rc;
  int32_t size;
  std::string buffer;  // all bytes of the buffer
};

class TextReads : public Primitives {
 protected:
  // Must exceed the longest expected content, which is 512 bytes of data plus the supplied NUL,
  // 513 in all.
  static constexpr size_t kBufferBytes = 600;
  // `size` is what the primitive is told, not what the buffer holds: -1 claims 65535 bytes against
  // the real 600. That works because the copy ends with the text and never fills the claimed
  // capacity. The returned `size` starts as the argument, so an unchanged one can be recognised.
  TextRead read(const char* name, int32_t size, const char* defaultText) {
    TextRead out{0, size, std::string(kBufferBytes, '#')};
    out.rc = onKey(kKey, [&](RegKey k) {
      return readString(k, name, out.buffer.data(), &out.size, defaultText);
    });
    return out;
  }
  static std::string marked(const std::string& prefix) {
    // The prefix may be at most kBufferBytes long; a longer one would make the unsigned
    // subtraction wrap to a huge count.
    return prefix + std::string(kBufferBytes - prefix.size(), '#');
  }
};

TEST_P(TextReads, StoredTextIsMeasuredWithItsNulAgainstTheLow16BitsOfTheSize) {
  putTextAt(kKey, "Conduit", "abc");
  struct Case {
    int32_t size;
    int32_t rc;
  };
  // "abc" needs 4 bytes with its NUL. 65536 is 0x10000, whose low half is 0, and 65537 leaves 1,
  // so both are too small although the whole numbers are large. 0xFFFF0003 leaves 3, one short,
  // while 0x7FFF0004 leaves exactly 4.
  const Case cases[] = {
      {4, 0},
      {100, 0},
      {3, TVERR_BUFFER_TOO_SMALL},
      {0, TVERR_BUFFER_TOO_SMALL},
      {-1, 0},                          // low 16 bits: 65535
      {65536, TVERR_BUFFER_TOO_SMALL},  // capacity 0
      {65537, TVERR_BUFFER_TOO_SMALL},  // capacity 1
      {65536 + 4, 0},                   // capacity 4
      {static_cast<int32_t>(0xFFFF0003u), TVERR_BUFFER_TOO_SMALL},
      {static_cast<int32_t>(0x7FFF0004u), 0},
  };
  for (const Case& c : cases) {
    const TextRead r = read("CONDUIT", c.size, nullptr);
    EXPECT_EQ(c.rc, r.rc) << c.size;
    EXPECT_EQ(4, r.size) << c.size << ": the stored size, upper 16 bits cleared";
    // The length 4 takes the literal's NUL into the expected string, so the terminator is compared
    // as well, and every byte after it must still be '#'. On failure the whole buffer must be.
    EXPECT_EQ(c.rc == 0 ? marked(std::string("abc", 4)) : marked(""), r.buffer) << c.size;
  }
}

TEST_P(TextReads, TheEmptyTextNeedsOneByte) {
  putTextAt(kKey, "Conduit", "");
  // A stored empty text counts as present, so the default is not used. The low half of 65537 is a
  // capacity of 1, just enough for the NUL.
  TextRead r = read("Conduit", 65537, "default");
  EXPECT_EQ(0, r.rc);
  EXPECT_EQ(1, r.size);
  EXPECT_EQ(marked(std::string(1, '\0')), r.buffer);
  r = read("Conduit", 65536, "default");
  EXPECT_EQ(TVERR_BUFFER_TOO_SMALL, r.rc);
  EXPECT_EQ(1, r.size);
  EXPECT_EQ(marked(""), r.buffer);
}

TEST_P(TextReads, CopiesUpToTheFirstNulAndReportsTheWholeStoredSize) {
  // The explicit length 6 stores both NULs; a helper that measures the text would stop after "ab".
  putBytesAt(kKey, "Conduit", platform::kRegSz, "ab\0cd\0", 6);
  const TextRead r = read("Conduit", 6, nullptr);
  EXPECT_EQ(0, r.rc);
  EXPECT_EQ(6, r.size);
  // Only "ab" and its NUL are written, 3 bytes, yet the need is the full 6. A capacity of 5 is
  // therefore refused even though the copied text would fit.
  EXPECT_EQ(marked(std::string("ab", 3)), r.buffer);
  EXPECT_EQ(TVERR_BUFFER_TOO_SMALL, read("Conduit", 5, nullptr).rc);
}

TEST_P(TextReads, DataWithoutNulReadAsIfANulFollowed) {
  struct Case {
    std::string data;
    uint32_t type;
  };
  // For 512 bytes the need is 513, so the supplied NUL has no room left in the search's own data
  // buffer. For the value without data the need is 1, the NUL alone.
  const Case cases[] = {
      {"xyz", platform::kRegBinary},
      {"", platform::kRegNone},
      {std::string(512, 'q'), platform::kRegBinary},  // fills the data buffer exactly
  };
  for (const Case& c : cases) {
    putBytesAt(kKey, "Conduit", c.type, c.data.data(), static_cast<uint32_t>(c.data.size()));
    const int32_t needed = static_cast<int32_t>(c.data.size() + 1);
    TextRead r = read("Conduit", needed, nullptr);
    EXPECT_EQ(0, r.rc) << c.data.size();
    EXPECT_EQ(needed, r.size);
    EXPECT_EQ(marked(c.data + '\0'), r.buffer) << c.data.size();
    r = read("Conduit", needed - 1, nullptr);
    EXPECT_EQ(TVERR_BUFFER_TOO_SMALL, r.rc) << c.data.size();
    EXPECT_EQ(needed, r.size);
    EXPECT_EQ(marked(""), r.buffer);
  }
}

TEST_P(TextReads, AnAbsentValueTakesANonEmptyDefaultMeasuredWithoutItsNul) {
  putTextAt(kKey, "Name", "title");
  struct Case {
    int32_t size;
    int32_t rc;
  };
  // The default "xy" has length 2: a size of 3 is greater and accepted, 2 is not, although the
  // reported need is 2. A size of -1 is refused here, while for a stored value it means 65535. For
  // 65537 the low half would be 1 and too small, so its success shows that the whole number is
  // compared.
  const Case cases[] = {
      {3, 0},
      {2, TVERR_BUFFER_TOO_SMALL},
      {0, TVERR_BUFFER_TOO_SMALL},
      {-1, TVERR_BUFFER_TOO_SMALL},
      {65536 + 1, 0},  // the whole size value counts here, not its low 16 bits
  };
  for (const Case& c : cases) {
    const TextRead r = read("Conduit", c.size, "xy");
    EXPECT_EQ(c.rc, r.rc) << c.size;
    EXPECT_EQ(2, r.size) << c.size;
    EXPECT_EQ(c.rc == 0 ? marked(std::string("xy", 3)) : marked(""), r.buffer) << c.size;
  }
  // The cast gives both list elements the type const char*; a bare nullptr has a type of its own,
  // and the list's element type could not be deduced.
  for (const char* none : {static_cast<const char*>(nullptr), ""}) {
    const TextRead r = read("Conduit", 16, none);
    EXPECT_EQ(TVERR_VALUE_MISSING, r.rc);
    EXPECT_EQ(16, r.size);
    EXPECT_EQ(marked(""), r.buffer);
  }
}

TEST_P(TextReads, NullBufferOrSizeReadsNothing) {
  putTextAt(kKey, "Conduit", "abc");
  char buffer[8] = "#######";
  int32_t size = 8;
  // The value exists and a default is offered, so either could have supplied a text. Both calls
  // must still fail and leave the other argument as it was.
  EXPECT_EQ(TVERR_NULL_ARGUMENT,
            onKey(kKey, [&](RegKey k) { return readString(k, "Conduit", nullptr, &size, "d"); }));
  EXPECT_EQ(8, size);
  EXPECT_EQ(TVERR_NULL_ARGUMENT,
            onKey(kKey, [&](RegKey k) { return readString(k, "Conduit", buffer, nullptr, "d"); }));
  EXPECT_STREQ("#######", buffer);
}

TEST_P(TextReads, ReadStringAtPathOpensTheKeyFirst) {
  char buffer[8] = "#######";
  int32_t size = 8;
  const char* missing = "Software\\Tarvenco\\Quendel\\Component9";
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, atomically([&] {
              return readStringAtPath(missing, "Conduit", buffer, &size, "dflt");
            }));
  // Both pointers are null, but the missing key is noticed first and decides the result.
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED,
            atomically([&] { return readStringAtPath(missing, "Conduit", nullptr, nullptr, ""); }));
  EXPECT_EQ(8, size);
  EXPECT_STREQ("#######", buffer);
  EXPECT_FALSE(keyExists(missing));

  putTextAt(kKey, "Conduit", "abc");
  EXPECT_EQ(TVERR_NULL_ARGUMENT,
            atomically([&] { return readStringAtPath(kKey, "Conduit", nullptr, &size, ""); }));
  EXPECT_EQ(0, atomically([&] { return readStringAtPath(kKey, "conduit", buffer, &size, ""); }));
  EXPECT_STREQ("abc", buffer);
  EXPECT_EQ(4, size);
}

// The value search ends at the first value it cannot take whole. Values are
// created in enumeration order on every registry here (the blocking name
// also sorts first), so the blocking value comes before the wanted one.
TEST_P(Primitives, TheSearchEndsAtAValueThatDoesNotFitItsBuffers) {
  struct Case {
    std::string blockerName;
    uint32_t blockerBytes;
    bool wantedFound;
  };
  const Case cases[] = {
      {"Aaaa", 512, true},                // the data buffer's size exactly
      {"Aaaa", 513, false},               // one byte more
      {std::string(255, 'A'), 4, true},   // the longest name the buffer takes
      {std::string(256, 'A'), 4, false},  // a name one longer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.blockerName.size()) + " / " + std::to_string(c.blockerBytes));
    // Starts each round from an absent key, so that the blocker becomes its first value again. The
    // result is ignored because there may be nothing to delete in the first round.
    atomically([] { return deleteSubkey(kParent, "Component0"); });
    const std::vector<uint8_t> data(c.blockerBytes, 'z');
    putBytesAt(kKey, c.blockerName.c_str(), platform::kRegBinary, data.data(), c.blockerBytes);
    putDwordAt(kKey, "Priority", 7);
    putTextAt(kKey, "Title", "abc");
    // These two checks confirm the setup: all three values are stored and the blocker comes first.
    // If the order were different, the wanted values would be found before the blocker and the
    // case would prove nothing.
    ASSERT_EQ(3u, values(kKey).size());
    ASSERT_EQ(c.blockerName, values(kKey)[0].name);

    uint32_t number = 0;
    EXPECT_EQ(0, onKey(kKey, [&](RegKey k) { return readDword(k, "Priority", &number, 2); }));
    // readDword returns 0 in both cases, so only the number tells them apart: 7 is the stored
    // value and 2 the default.
    EXPECT_EQ(c.wantedFound ? 7u : 2u, number);
    char buffer[16];
    int32_t size = sizeof buffer;
    // No default is given, so an unreachable text shows as TVERR_VALUE_MISSING and is not covered
    // by a fallback.
    EXPECT_EQ(c.wantedFound ? 0 : TVERR_VALUE_MISSING, onKey(kKey, [&](RegKey k) {
                return readString(k, "title", buffer, &size, nullptr);
              }));
  }
}

TEST_P(Primitives, AWantedValueThatDoesNotFitReadsAsAbsent) {
  // With its NUL the text takes 601 bytes, more than the 512 the search accepts. The caller's 700
  // bytes would hold it, so the result shows that the search's limit decides and that no
  // TVERR_BUFFER_TOO_SMALL is reported.
  const std::string big(600, 'b');
  putTextAt(kKey, "Conduit", big.c_str());
  uint32_t number = 0;
  EXPECT_EQ(0, onKey(kKey, [&](RegKey k) { return readDword(k, "Conduit", &number, 2); }));
  EXPECT_EQ(2u, number);
  std::string buffer(700, '#');
  int32_t size = 700;
  EXPECT_EQ(TVERR_VALUE_MISSING, onKey(kKey, [&](RegKey k) {
              return readString(k, "Conduit", buffer.data(), &size, nullptr);
            }));
  EXPECT_EQ(0, onKey(kKey, [&](RegKey k) {
              return readString(k, "Conduit", buffer.data(), &size, "fallback");
            }));
  EXPECT_STREQ("fallback", buffer.c_str());
}

TEST_P(Primitives, WritesStoreDwordsAndTextsReplacingWhateverTypeWasThere) {
  putTextAt(kKey, "Priority", "not a number");
  EXPECT_EQ(0, onKey(kKey, [](RegKey k) { return writeDword(k, "PRIORITY", 0x01020304u); }));
  EXPECT_EQ(0, onKey(kKey, [](RegKey k) { return writeString(k, "Conduit", "x.dll"); }));
  EXPECT_EQ(0, onKey(kKey, [](RegKey k) { return writeString(k, "Empty", nullptr); }));
  const std::vector<Raw> stored = values(kKey);
  // Three values and not four: the write to "PRIORITY" replaced the existing "Priority" and did
  // not add a second one. The loop below goes by name, so it does not depend on the enumeration
  // order.
  ASSERT_EQ(3u, stored.size());
  for (const Raw& v : stored) {
    if (v.name == "Priority") {  // replaced, keeping the first spelling
      EXPECT_EQ(platform::kRegDword, v.type);
      EXPECT_EQ(std::vector<uint8_t>({0x04, 0x03, 0x02, 0x01}), v.data);
    } else if (v.name == "Conduit") {
      EXPECT_EQ(platform::kRegSz, v.type);
      EXPECT_EQ(std::vector<uint8_t>({'x', '.', 'd', 'l', 'l', 0}), v.data);
    } else {
      EXPECT_EQ("Empty", v.name);
      EXPECT_EQ(platform::kRegSz, v.type);
      EXPECT_EQ(std::vector<uint8_t>({0}), v.data);
    }
  }
}

// The writes store only what the value search gives back whole: the longest
// name and text are written and read again; one character more is refused
// before anything is written, and by path before any key is created.
TEST_P(Primitives, WritesRefuseNamesAndTextsTheSearchCouldNotGiveBack) {
  const std::string longestName(kValueNameMax, 'N'), longerName(kValueNameMax + 1, 'N');
  // The stored size includes the NUL: 511 characters make exactly 512 bytes and fit, while 512
  // characters would make 513.
  const std::string longestText(kValueDataMax - 1, 't'), longerText(kValueDataMax, 't');
  makeKey(kKey);
  EXPECT_EQ(0, onKey(kKey, [&](RegKey k) { return writeDword(k, longestName.c_str(), 5); }));
  EXPECT_EQ(0, onKey(kKey, [&](RegKey k) { return writeString(k, "Title", longestText.c_str()); }));
  uint32_t number = 0;
  EXPECT_EQ(0,
            onKey(kKey, [&](RegKey k) { return readDword(k, longestName.c_str(), &number, 2); }));
  EXPECT_EQ(5u, number);
  std::string buffer(1024, '#');
  int32_t size = 1024;
  EXPECT_EQ(0, onKey(kKey, [&](RegKey k) {
              return readString(k, "Title", buffer.data(), &size, nullptr);
            }));
  EXPECT_EQ(static_cast<int32_t>(kValueDataMax), size);
  EXPECT_EQ(longestText, buffer.c_str());

  // Taken before the refused writes and compared afterwards. "Title" already holds a text, so a
  // refusal that came after a partial or cut-off write would show as changed data.
  const std::vector<Raw> before = values(kKey);
  EXPECT_EQ(TVERR_WRITE_FAILED,
            onKey(kKey, [&](RegKey k) { return writeString(k, "Title", longerText.c_str()); }));
  EXPECT_EQ(TVERR_WRITE_FAILED,
            onKey(kKey, [&](RegKey k) { return writeString(k, longerName.c_str(), "x"); }));
  EXPECT_EQ(TVERR_WRITE_FAILED,
            onKey(kKey, [&](RegKey k) { return writeDword(k, longerName.c_str(), 1); }));
  const std::vector<Raw> after = values(kKey);
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(before[i].name, after[i].name);
    EXPECT_EQ(before[i].data, after[i].data);
  }

  const char* missing = "Software\\Tarvenco\\Quendel\\Core";
  EXPECT_EQ(TVERR_WRITE_FAILED,
            atomically([&] { return writeStringAtPath(missing, "Path", longerText.c_str()); }));
  EXPECT_EQ(TVERR_WRITE_FAILED,
            atomically([&] { return writeStringAtPath(missing, longerName.c_str(), "x"); }));
  EXPECT_EQ(TVERR_WRITE_FAILED,
            atomically([&] { return writeDwordAtPath(missing, longerName.c_str(), 1); }));
  EXPECT_FALSE(keyExists(missing));
  // The same path succeeds once the text fits, so the refusals above came from the name or the
  // text and not from a path that cannot be created.
  EXPECT_EQ(0, atomically([&] { return writeStringAtPath(missing, "Path", longestText.c_str()); }));
  EXPECT_TRUE(keyExists(missing));
}

// The check looks no further than one character past the limit, so a text
// that is not terminated within it is refused without being read past.
TEST(ValueLimits, ChecksReadNoFurtherThanOnePastTheLimit) {
  // The vector holds exactly 512 characters and no NUL, so the last one that may be read is at
  // index 511. Reading further would leave the allocation, which a memory checker can report.
  const std::vector<char> unterminatedText(kValueDataMax, 't');
  const std::vector<char> unterminatedName(kValueNameMax + 1, 'N');
  EXPECT_EQ(TVERR_WRITE_FAILED, checkTextValue("Title", unterminatedText.data()));
  EXPECT_EQ(TVERR_WRITE_FAILED, checkValueName(unterminatedName.data()));
  EXPECT_EQ(0, checkTextValue(nullptr, nullptr));
  EXPECT_EQ(0, checkValueName(nullptr));
}

TEST_P(Primitives, WritesThroughAHandleWhoseKeyWasDeletedFail) {
  makeKey(kKey);
  // The subkey is deleted while onKey still holds its handle, so the open succeeds and the failure
  // comes from the write. onKey closes the stale handle afterwards as usual.
  EXPECT_EQ(TVERR_WRITE_FAILED, onKey(kKey, [](RegKey k) {
              deleteSubkey(kParent, "Component0");
              return writeDword(k, "Priority", 1);
            }));
  // The first half deleted the key, and without creating it again onKey would return
  // TVERR_KEY_OPEN_FAILED before any write was tried.
  makeKey(kKey);
  EXPECT_EQ(TVERR_WRITE_FAILED, onKey(kKey, [](RegKey k) {
              deleteSubkey(kParent, "Component0");
              return writeString(k, "Conduit", "x.dll");
            }));
}

TEST_P(Primitives, WritesByPathCreateEveryKeyAlongThePath) {
  const char* deep = "Software\\Tarvenco\\Quendel\\Component4";
  EXPECT_EQ(0, atomically([&] { return writeDwordAtPath(deep, "Priority", 9); }));
  ASSERT_EQ(1u, values(deep).size());
  // The number 9 is stored as four bytes, least significant first.
  EXPECT_EQ(std::vector<uint8_t>({9, 0, 0, 0}), values(deep)[0].data);
  EXPECT_EQ(0, atomically([] {
              return writeStringAtPath("Software\\Tarvenco\\Quendel\\Core", "Path", "/core");
            }));
  ASSERT_EQ(1u, values("Software\\Tarvenco\\Quendel\\Core").size());
  EXPECT_EQ(platform::kRegSz, values("Software\\Tarvenco\\Quendel\\Core")[0].type);
  // Name and value are acceptable here, so the early checks pass and the failure comes from the
  // key, whose last name has 256 characters.
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED,
            atomically([] { return writeDwordAtPath(kUncreatable.c_str(), "Priority", 1); }));
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED,
            atomically([] { return writeStringAtPath(kUncreatable.c_str(), "Path", "x"); }));
}

TEST_P(Primitives, WritingAnEmptyTextThroughAPathRemovesTheValue) {
  putTextAt(kKey, "Conduit", "x.dll");
  putTextAt(kKey, "Name", "title");
  EXPECT_EQ(0, atomically([] { return writeStringAtPath(kKey, "CONDUIT", ""); }));
  ASSERT_EQ(1u, values(kKey).size());
  EXPECT_EQ("Name", values(kKey)[0].name);
  EXPECT_EQ(0, atomically([] { return writeStringAtPath(kKey, "Name", nullptr); }));
  EXPECT_TRUE(values(kKey).empty());
  // Removing the last value leaves the empty key in place.
  EXPECT_TRUE(keyExists(kKey));

  // No such value, and no such key: nothing is created either way.
  EXPECT_EQ(TVERR_DELETE_FAILED, atomically([] { return writeStringAtPath(kKey, "Name", ""); }));
  EXPECT_TRUE(values(kKey).empty());
  const char* missing = "Software\\Tarvenco\\Quendel\\Component7";
  EXPECT_EQ(TVERR_DELETE_FAILED,
            atomically([&] { return writeStringAtPath(missing, "Name", nullptr); }));
  EXPECT_FALSE(keyExists(missing));
}

// A parameterised suite runs only when it is instantiated under its own fixture name, so TextReads
// needs a line of its own although it derives from Primitives. ValueLimits is a plain test and
// runs once, without a registry.
TOLVANE_ON_EVERY_REGISTRY(Primitives);
TOLVANE_ON_EVERY_REGISTRY(TextReads);

}  // namespace
}  // namespace tolvane::registry
