// Fuzz target: any sequence of exports with any arguments, on a fresh
// in-memory registry (optionally holding the default configuration first).
// Texts of any length and bytes, sizes of any value, any positions, kinds
// and numbers, null pointers, stale and made-up memory handles. Buffers are
// exactly as large as the caller says they are, so a write past what the
// caller declared is found by AddressSanitizer. After every call: a
// documented result, no key left open, and a text result that ends within
// its buffer.
#include <tolvane/tolvane.h>

#include <algorithm>
#include <vector>

#include "fuzz_support.h"

namespace tolvane::fuzz {

namespace {

// A caller's buffer as large as its size value says: text getters count
// only the low 16 bits of it (so -1 declares 65,535 bytes), a default text
// is copied by the whole value. A cap keeps absurd sizes allocatable; no
// call writes near it.
constexpr int64_t kBufferCap = 1 << 20;
// The larger of the two readings, so that one buffer fits both kinds of call. 65536 has zero low
// bits but gives 65536 by its whole value; INT32_MAX is cut to 1,048,576; INT32_MIN gives 0 both
// ways.
int64_t declaredBytes(int32_t declared) {
  const int64_t whole = declared <= 0 ? 0 : std::min<int64_t>(declared, kBufferCap);
  return std::max<int64_t>(whole, static_cast<uint32_t>(declared) & 0xFFFFu);
}

// Turns fuzzed bytes into call arguments and owns what it hands out until it is destroyed, so
// pointers from earlier calls stay valid for the whole sequence. It holds a reference to the
// Input, which must outlive it. Each method eats input bytes, so the order of the calls decides
// what a given input means.
class Caller {
 public:
  explicit Caller(Input& in) : in_(in) {}

  // A creator text: a known one, fuzzed bytes of any length, or null.
  const char* creator() {
    // mine and MINE differ only in case, and the last entry has bytes outside ASCII. Remainders 2
    // and 3 both lead here, so half of the selector values give a known creator and later calls
    // can meet registrations made by earlier ones.
    static const char* const kKnown[] = {"cldr", "cnts", "task", "note", "cost",
                                         "mbox", "Load", "mine", "MINE", "\xff\xfe\x80\x01"};
    switch (in_.byte() % 4) {
      case 0:
        return nullptr;
      case 1:
        return keep(in_.bytes(8));
      default:
        return kKnown[in_.byte() % std::size(kKnown)];
    }
  }
  const char* valueName() {
    // Holds the empty name and a pair that differs only in case (Priority and priority), beside
    // names of no special form.
    static const char* const kKnown[] = {"Priority", "Creator",  "Conduit", "",
                                         "File0",    "priority", "N",       "S"};
    switch (in_.byte() % 4) {
      case 0:
        return nullptr;
      case 1:
        return keep(in_.bytes(300));
      default:
        return kKnown[in_.byte() % std::size(kKnown)];
    }
  }
  // A text of any length: fuzzed bytes, possibly repeated to well past every
  // buffer the library has.
  const char* text() {
    const uint8_t how = in_.byte();
    if (how % 8 == 0) return nullptr;
    std::string piece = in_.bytes(600);
    if (how % 8 == 1) {
      // From 1 to 1021 copies: a byte of 255 gives 1 + 255 * 4 = 1021, which makes 612,600 bytes
      // of a 600-byte piece. An empty piece becomes "x", so the built string has at least one
      // byte.
      const size_t times = 1 + in_.byte() * 4u;
      std::string t;
      for (size_t i = 0; i < times; ++i) t += piece.empty() ? "x" : piece;
      return keep(std::move(t));
    }
    return keep(std::move(piece));
  }
  int32_t number() {
    // Values on both sides of likely limits. 65535 and 65536 straddle the 16-bit size count: the
    // first has all low bits set, the second none. An even selector byte picks from here by a
    // second byte, an odd one takes a raw 32-bit value.
    static const int32_t kEdges[] = {0,   1,   -1,  2,   3,         4,         5,     99,
                                     100, 101, 255, 256, INT32_MIN, INT32_MAX, 65535, 65536};
    return in_.byte() % 2 ? in_.i32() : kEdges[in_.byte() % std::size(kEdges)];
  }
  // A size value with a buffer of exactly that many bytes behind it; either
  // pointer may be null.
  struct Sized {
    char* buffer;
    int32_t* size;
    // The size as it was before the call. The callee gets a writable pointer to the size, so
    // checkText must not read the bound from there afterwards.
    int32_t declared;
  };
  Sized sized() {
    const uint8_t how = in_.byte();
    // s refers into sizes_, so it must not be used after another element is added to that vector.
    // The buffer below goes into a different vector and leaves s valid.
    auto& s = sizes_.emplace_back(std::make_unique<int32_t>(number()));
    const int32_t declared = *s;
    // One byte decides both null cases: 7 drops the size pointer, 5 the buffer, and 0 or 35 both.
    // The size and buffer are still allocated then, and declared keeps the drawn number.
    int32_t* size = how % 7 == 0 ? nullptr : s.get();
    const int64_t bytes = declaredBytes(declared);
    // For zero bytes this still gives a non-null pointer, with no byte behind it that may be
    // written.
    auto& b = buffers_.emplace_back(new char[static_cast<size_t>(bytes)]);
    char* buffer = how % 5 == 0 ? nullptr : b.get();
    // The fill has no zero byte, so a NUL that checkText finds was written by the call. A zeroed
    // buffer would let an unterminated text pass.
    if (buffer && bytes) std::memset(buffer, 0x5A, static_cast<size_t>(bytes));
    return {buffer, size, declared};
  }
  int32_t* result() {
    // An output slot, not a size; it shares sizes_ only for its lifetime. It starts at 0 and is
    // allocated even when null is handed out.
    auto& r = sizes_.emplace_back(std::make_unique<int32_t>(0));
    return in_.byte() % 6 == 0 ? nullptr : r.get();
  }
  // A list of exactly as many elements as its size value says.
  std::pair<CreatorListEntry*, int32_t*> list() {
    const uint8_t how = in_.byte();
    auto& s = sizes_.emplace_back(std::make_unique<int32_t>(number()));
    // Only the allocation is capped. The size value goes to the call unchanged, so 65535 has 4096
    // elements behind it, which is enough only while there are no more registrations than that.
    // Zero and negative sizes get an empty array.
    const int64_t n = *s <= 0 ? 0 : std::min<int64_t>(*s, 4096);
    auto& l = lists_.emplace_back(new CreatorListEntry[static_cast<size_t>(n)]);
    return {how % 5 == 0 ? nullptr : l.get(), how % 7 == 0 ? nullptr : s.get()};
  }
  // A block handle: a fuzzed block, null, freed or never allocated.
  TvMemHandle handle() {
    switch (in_.byte() % 6) {
      case 0:
        return nullptr;
      case 1: {
        TvMemHandle h = GlobalAlloc(GMEM_MOVEABLE, 64);
        GlobalFree(h);
        return h;  // stale
      }
      case 2:
        // The low bit is set so that the made-up handle cannot be null, which has its own case
        // above.
        return reinterpret_cast<TvMemHandle>(static_cast<uintptr_t>(in_.u32()) | 1);
      default: {
        const std::string bytes = in_.bytes(2048);
        TvMemHandle h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
        if (h && !bytes.empty()) {
          // A movable block's handle is not its address, so the bytes go in through the pointer
          // that GlobalLock gives, and the lock is undone at once.
          std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
          GlobalUnlock(h);
        }
        // Only live blocks are recorded. The stale and made-up handles must stay out of blocks_,
        // or the destructor would free them.
        if (h) blocks_.push_back(h);
        return h;
      }
    }
  }
  ~Caller() {
    // Ownership of a block stays here even after it was passed to TvInstallConduit; a callee that
    // freed it would cause a double free.
    for (TvMemHandle h : blocks_) GlobalFree(h);
  }

 private:
  const char* keep(std::string s) {
    // Each string has its own heap object because growing the vector would otherwise move short
    // strings, whose characters lie inside the object, and leave earlier c_str() pointers
    // dangling. A fuzzed zero byte ends the text early for the callee.
    texts_.push_back(std::make_unique<std::string>(std::move(s)));
    return texts_.back()->c_str();
  }
  Input& in_;
  std::vector<std::unique_ptr<std::string>> texts_;
  std::vector<std::unique_ptr<int32_t>> sizes_;
  std::vector<std::unique_ptr<char[]>> buffers_;
  std::vector<std::unique_ptr<CreatorListEntry[]>> lists_;
  std::vector<TvMemHandle> blocks_;
};

// After a text getter's success the text ends within what was declared.
void checkText(const char* name, int32_t rc, const Caller::Sized& s) {
  const size_t cap = static_cast<size_t>(declaredBytes(s.declared));
  // With no room declared there is nowhere for a NUL, and the search would fail on a correct call,
  // so that case is passed over like failures and null buffers.
  if (rc != 0 || !s.buffer || cap == 0) return;
  TOLVANE_FUZZ_CHECK(std::memchr(s.buffer, 0, cap) != nullptr,
                     std::string(name) + ": no NUL within the buffer");
}

using Getter = int32_t (*)(const char*, char*, int32_t*);
using Setter = int32_t (*)(const char*, const char*);

// Cases 0 and 1 of step pick a row by std::size, so a pair added here is exercised without further
// change. The getter and setter of a row share the name used in messages.
const struct {
  const char* name;
  Getter get;
  Setter set;
} kTextPairs[] = {
    {"Name", TvGetCreatorName, TvSetCreatorName},
    {"File", TvGetCreatorFile, TvSetCreatorFile},
    {"Directory", TvGetCreatorDirectory, TvSetCreatorDirectory},
    {"Remote", TvGetCreatorRemote, TvSetCreatorRemote},
    {"User", TvGetCreatorUser, TvSetCreatorUser},
    {"Title", TvGetCreatorTitle, TvSetCreatorTitle},
    {"Info", TvGetCreatorInfo, TvSetCreatorInfo},
    {"Module", TvGetCreatorModule, TvSetCreatorModule},
    {"Argument", TvGetCreatorArgument, TvSetCreatorArgument},
    {"UiModule", UiGetCreatorModule, UiSetCreatorModule},
    {"UiDirectory", UiGetCreatorDirectory, UiSetCreatorDirectory},
    {"UiFile", UiGetCreatorFile, UiSetCreatorFile},
};

// One call; returns its name for the messages.
const char* step(Input& in, Caller& c, int32_t* rc) {
  // Remainders 0 to 34 have their own case and 35 falls to default. A new case needs a larger
  // modulus, and that changes what existing inputs decode to.
  const uint8_t op = in.byte();
  switch (op % 36) {
    case 0: {
      const auto& p = kTextPairs[in.byte() % std::size(kTextPairs)];
      // Arguments that eat input are drawn in separate statements, here and below, with at most
      // one left inside the call. C++ does not fix the order in which arguments are evaluated, so
      // otherwise one input could mean different calls under different compilers.
      const char* cr = c.creator();
      *rc = p.set(cr, c.text());
      return p.name;
    }
    case 1: {
      const auto& p = kTextPairs[in.byte() % std::size(kTextPairs)];
      const char* cr = c.creator();
      const Caller::Sized s = c.sized();
      *rc = p.get(cr, s.buffer, s.size);
      checkText(p.name, *rc, s);
      return p.name;
    }
    case 2: {
      const auto set = in.byte() % 2 ? TvSetCreatorPriority : TvSetCreatorIntegrate;
      const char* cr = c.creator();
      *rc = set(cr, c.number());
      return "TvSetCreatorPriority/Integrate";
    }
    case 3: {
      const auto get = in.byte() % 2 ? TvGetCreatorPriority : TvGetCreatorIntegrate;
      const char* cr = c.creator();
      *rc = get(cr, c.result());
      return "TvGetCreatorPriority/Integrate";
    }
    case 4: {
      const char* cr = c.creator();
      const char* name = c.valueName();
      *rc = TvSetCreatorValueDword(cr, name, c.number());
      return "TvSetCreatorValueDword";
    }
    case 5: {
      const char* cr = c.creator();
      const char* name = c.valueName();
      int32_t* result = c.result();
      *rc = TvGetCreatorValueDword(cr, name, result, c.number());
      return "TvGetCreatorValueDword";
    }
    case 6: {
      const char* cr = c.creator();
      const char* name = c.valueName();
      *rc = TvSetCreatorValueString(cr, name, c.text());
      return "TvSetCreatorValueString";
    }
    case 7: {
      const char* cr = c.creator();
      const char* name = c.valueName();
      const Caller::Sized s = c.sized();
      *rc = TvGetCreatorValueString(cr, name, s.buffer, s.size, c.text());
      return "TvGetCreatorValueString";
    }
    case 8:
      *rc = TvInstallConduit(c.handle());
      return "TvInstallConduit";
    case 9: {
      const char* cr = c.creator();
      *rc = TvInstallCreator(cr, c.number());
      return "TvInstallCreator";
    }
    case 10:
      *rc = TvGetConduitCount();
      return "TvGetConduitCount";
    case 11:
      *rc = TvRemoveConduitByCreatorID(c.creator());
      return "TvRemoveConduitByCreatorID";
    case 12:
      *rc = TvRemoveConduitByName(c.text());
      return "TvRemoveConduitByName";
    case 13: {
      const char* cr = c.creator();
      // Must start null, since the checks below read it to tell whether a block was handed out.
      // When the call gets a null output pointer, h stays null, so a result of 0 fails the first
      // check.
      TvMemHandle h = nullptr;
      const bool give = in.byte() % 5 != 0;
      *rc = TvGetConduitByCreator(cr, give ? &h : nullptr);
      if (*rc == 0) {
        TOLVANE_FUZZ_CHECK(h && GlobalSize(h) >= TV_INFO_HEADER_SIZE, "no block on success");
      } else {
        TOLVANE_FUZZ_CHECK(!h, "a failed call handed out a block");
      }
      // A block handed out belongs to the caller, and Caller does not know this one, so it is
      // freed here.
      if (h) GlobalFree(h);
      return "TvGetConduitByCreator";
    }
    case 14: {
      const int32_t position = c.number();
      const Caller::Sized s = c.sized();
      *rc = TvGetConduitCreatorID(position, s.buffer, s.size);
      checkText("TvGetConduitCreatorID", *rc, s);
      return "TvGetConduitCreatorID";
    }
    case 15:
      *rc = TvGetCreatorType(c.creator());
      return "TvGetCreatorType";
    case 16: {
      auto [list, size] = c.list();
      // Read before the call, which may overwrite the size. With room for 3, a successful call
      // that reports 4 entries fails the check.
      const int32_t before = size ? *size : 0;
      *rc = TvGetCreatorIDList(list, size);
      if (*rc == 0 && size) TOLVANE_FUZZ_CHECK(*size <= before, "more entries than room");
      return "TvGetCreatorIDList";
    }
    case 17: {
      const char* cr = c.creator();
      const Caller::Sized s = c.sized();
      *rc = TvGetCreatorRegPath(cr, s.buffer, s.size);
      checkText("TvGetCreatorRegPath", *rc, s);
      return "TvGetCreatorRegPath";
    }
    case 18: {
      // Half of the selector values narrow the kind to 0, 1 or 2, which a raw 32-bit number would
      // seldom hit.
      const int32_t kind = in.byte() % 2 ? c.number() : in.byte() % 3;
      *rc = TvSetComPort(kind, c.text());
      return "TvSetComPort";
    }
    case 19: {
      const int32_t kind = in.byte() % 2 ? c.number() : in.byte() % 3;
      const Caller::Sized s = c.sized();
      *rc = TvGetComPort(kind, s.buffer, s.size);
      checkText("TvGetComPort", *rc, s);
      return "TvGetComPort";
    }
    case 20:
      *rc = TvSetBackupConduit(c.text());
      return "TvSetBackupConduit";
    case 21: {
      const Caller::Sized s = c.sized();
      *rc = TvGetBackupConduit(s.buffer, s.size);
      checkText("TvGetBackupConduit", *rc, s);
      return "TvGetBackupConduit";
    }
    case 22: {
      const int32_t n = c.number();
      *rc = TvSetNotifierDll(n, c.text());
      return "TvSetNotifierDll";
    }
    case 23: {
      const int32_t n = c.number();
      const Caller::Sized s = c.sized();
      *rc = TvGetNotifierDll(n, s.buffer, s.size);
      checkText("TvGetNotifierDll", *rc, s);
      return "TvGetNotifierDll";
    }
    case 24:
      *rc = in.byte() % 2 ? TvSetPCIdentifier(c.number()) : TvGetPCIdentifier(c.result());
      return "TvSet/GetPCIdentifier";
    case 25: {
      // The first byte picks the core or the exec path, the second the setter or the getter, so
      // all four exports are reached from one case.
      const bool core = in.byte() % 2;
      if (in.byte() % 2) {
        *rc = (core ? TvSetCorePath : TvSetWyncrestExecPath)(c.text());
      } else {
        const Caller::Sized s = c.sized();
        *rc = (core ? TvGetCorePath : TvGetWyncrestExecPath)(s.buffer, s.size);
        checkText("TvGetCorePath/ExecPath", *rc, s);
      }
      return "Core/exec path";
    }
    case 26:
      *rc = TvRestoreWyncrestSettings(c.number());
      return "TvRestoreWyncrestSettings";
    case 27:
      *rc = UiGetCount();
      return "UiGetCount";
    case 28: {
      auto [list, size] = c.list();
      const int32_t before = size ? *size : 0;
      *rc = UiGetCreatorIDList(list, size);
      if (*rc == 0 && size) TOLVANE_FUZZ_CHECK(*size <= before, "more entries than room");
      return "UiGetCreatorIDList";
    }
    case 29: {
      const int32_t position = c.number();
      const Caller::Sized s = c.sized();
      *rc = UiGetCreatorID(position, s.buffer, s.size);
      checkText("UiGetCreatorID", *rc, s);
      return "UiGetCreatorID";
    }
    case 30:
      *rc = in.byte() % 2 ? UiInstallCreator(c.creator()) : UiRemoveByCreatorID(c.creator());
      return "UiInstall/Remove";
    case 31: {
      const char* cr = c.creator();
      const char* name = c.valueName();
      if (in.byte() % 2) {
        *rc = UiSetCreatorDword(cr, name, c.number());
      } else {
        int32_t* result = c.result();
        *rc = UiGetCreatorDword(cr, name, result, c.number());
      }
      return "UiSet/GetCreatorDword";
    }
    case 32: {
      const char* cr = c.creator();
      const char* name = c.valueName();
      if (in.byte() % 2) {
        *rc = UiSetCreatorString(cr, name, c.text());
      } else {
        const Caller::Sized s = c.sized();
        *rc = UiGetCreatorString(cr, name, s.buffer, s.size, c.text());
      }
      return "UiSet/GetCreatorString";
    }
    case 33: {
      const uint32_t id = in.u32();
      const Caller::Sized s = c.sized();
      *rc = TvConvertCreatorIDToString(id, s.buffer, s.size);
      checkText("TvConvertCreatorIDToString", *rc, s);
      return "TvConvertCreatorIDToString";
    }
    case 34: {
      const char* t = c.creator();
      uint32_t id = 0;
      *rc = TvConvertStringToCreatorID(t, in.byte() % 4 ? &id : nullptr);
      return "TvConvertStringToCreatorID";
    }
    default: {
      // The handle may be null, stale or made up, and the results are ignored: what counts is that
      // the calls return. The unlock balances the lock before the destructor frees a live block.
      // The version becomes 0 or -1 because the caller checks rc as a result.
      TvMemHandle h = c.handle();
      GlobalLock(h);
      GlobalUnlock(h);
      GlobalSize(h);
      *rc = TvGetLibVersion() == 2 ? 0 : -1;
      return "Global* and TvGetLibVersion";
    }
  }
}

}  // namespace

int exportSequence(const uint8_t* data, size_t size) {
  // Declared first so that it is destroyed last, after the Caller and the Input. A new one for
  // each input keeps a sequence from depending on the inputs before it.
  FreshRegistry registry;
  Input in(data, size);
  // What the calls start from: nothing, a few registrations, or the whole
  // default configuration (the slowest, so the least often).
  switch (in.byte() % 4) {
    case 0:
      break;
    case 3:
      TOLVANE_FUZZ_CHECK(TvRestoreWyncrestSettings(1) == 0, "the defaults could not be written");
      break;
    default:
      // Remainders 1 and 2 come here. The two creators are installed with different numbers but
      // share the name calcond.dll, so names are not unique in this start. The chain stops at the
      // first step that fails.
      TOLVANE_FUZZ_CHECK(
          TvInstallCreator("cldr", 0) == 0 && TvInstallCreator("cost", 2) == 0 &&
              TvSetCreatorName("cldr", "calcond.dll") == 0 &&
              TvSetCreatorName("cost", "calcond.dll") == 0 && UiInstallCreator("cldr") == 0 &&
              UiSetCreatorFile("cldr", "c.dat") == 0 && TvSetNotifierDll(0, "nfy.dll") == 0,
          "the starting registrations could not be written");
      break;
  }
  Caller caller(in);
  // The limit bounds memory as well as time, because Caller keeps each buffer until the end: a
  // step draws at most one sized buffer of up to 1 MiB, so 200 calls hold at most 200 MiB of them.
  for (int calls = 0; calls < 200 && !in.empty(); ++calls) {
    int32_t rc = 0;
    const char* name = step(in, caller, &rc);
    // Counts, as from TvGetConduitCount, pass through the same check as status codes, so
    // knownResult has to accept both.
    TOLVANE_FUZZ_CHECK(knownResult(rc), std::string(name) + " gave " + std::to_string(rc));
    // Checked after each call rather than once at the end, so that the message names the call that
    // left the key open.
    TOLVANE_FUZZ_CHECK(registry.get().openHandles() == 0, std::string(name) + " left a key open");
  }
  return 0;
}

}  // namespace tolvane::fuzz
