// The stress workload, its expectation and the crash workload. Calls only
// the public exports, so that it runs the same in the stress child (over the
// shared library) and in the test program.
#include "reliability/workload.h"

#include <tolvane/tolvane.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>

namespace tolvane::reliability {

// Four characters that differ for each worker and slot: worker 2, slot 7 gives "wC7c". The slot
// must be 0 to 9 to stay a digit, the worker 0 to 25 to stay a capital letter.
std::string ownConduit(int worker, int slot) {
  return std::string("w") + static_cast<char>('A' + worker) + static_cast<char>('0' + slot) + "c";
}
std::string ownModule(int worker, int slot) {
  return std::string("w") + static_cast<char>('A' + worker) + static_cast<char>('0' + slot) + "m";
}
// Index 7 gives "rc07"; two digits allow indexes 0 to 99. The name holds no worker, so all workers
// ask for the same creators.
std::string raceCreator(int index) {
  return std::string("rc") + static_cast<char>('0' + index / 10) +
         static_cast<char>('0' + index % 10);
}

namespace {

constexpr int kNotifiersPerWorker = 3;
// Few names per creator, so that later writes often replace earlier ones.
constexpr int kNamedValues = 3;
// The ID lists show the registrations of all workers together, so this must cover their total;
// checkList reports a larger count as an error.
constexpr int32_t kListRoom = 128;

// Worker 2 has 1020 to 1022. The step of ten keeps the workers' numbers apart while
// kNotifiersPerWorker is at most 10.
int notifierNumber(int worker, int j) {
  return 1000 + worker * 10 + j;
}

// A conduit information block in movable global memory; null when none.
TvMemHandle makeBlock(const std::string& creator, int32_t type, int32_t priority,
                      const std::vector<std::string>& texts /* conduit, directory, title */) {
  std::string tail;
  int32_t offsets[3];
  for (size_t i = 0; i < 3; ++i) {
    // Offsets count from the start of the block, and each text ends in a null byte. With a header
    // of H bytes, "c6.dll", "d6" and "n6" start at H, H+7 and H+10.
    offsets[i] = static_cast<int32_t>(TV_INFO_HEADER_SIZE + tail.size());
    tail += texts[i];
    tail.push_back('\0');
  }
  const size_t size = TV_INFO_HEADER_SIZE + tail.size();
  TvMemHandle h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  if (!h) return nullptr;
  auto* bytes = static_cast<uint8_t*>(GlobalLock(h));
  if (!bytes) {
    GlobalFree(h);
    return nullptr;
  }
  ConduitInfoBlock header{};
  header.version = TV_INFO_BLOCK_VERSION;
  header.size = static_cast<int32_t>(size);
  header.type = type;
  // Exactly four bytes are copied, so the creator must have four characters.
  std::memcpy(header.creator, creator.data(), 4);
  header.priority = priority;
  header.conduitOffset = offsets[0];
  header.directoryOffset = offsets[1];
  header.nameOffset = offsets[2];
  // A negative offset marks a text as absent, which is also how checkBlock reads it; 0 would point
  // into the header.
  header.fileOffset = header.remoteOffset = header.usernameOffset = header.informationOffset = -1;
  std::memcpy(bytes, &header, sizeof header);
  std::memcpy(bytes + TV_INFO_HEADER_SIZE, tail.data(), tail.size());
  GlobalUnlock(h);
  // The caller owns the handle, now unlocked, and must free it with GlobalFree.
  return h;
}

// Types 1 to 3 give kind 1, others such as 0 and 4 give kind 0. The worker's model and Expectation
// both use this mapping, so they agree on what a type turns into.
uint32_t kindOfType(int32_t type) {
  return type >= 1 && type <= 3 ? 1u : 0u;
}

// Runs one worker's random calls and keeps a model of what it has registered. The model changes,
// and a line is reported, only after a call has succeeded, so reads can be compared with it at
// once and Expectation can rebuild the same state from the lines.
class Worker {
 public:
  // The factor keeps the sequences of neighbouring seeds apart: seed 1 gives workers 7919, 7920
  // and so on, seed 2 starts at 15838. `report` is kept by reference and must outlive the worker.
  Worker(const WorkloadOptions& o, const std::function<void(const std::string&)>& report)
      : o_(o), report_(report), rng_(o.seed * 7919u + static_cast<uint32_t>(o.worker)) {
    conduits_.resize(static_cast<size_t>(o.slots));
    modules_.resize(static_cast<size_t>(o.slots));
  }

  // Returns the number of errors reported. `slots` must be above zero when `calls` is, because the
  // steps draw from pick(slots).
  int run() {
    for (int r = 0; r < o_.races; ++r) {
      // Losing a race is a normal result, so TVERR_ALREADY_EXISTS is no error here. The code is
      // reported either way, and Expectation later counts the winners across all workers.
      const int32_t rc = TvInstallCreator(raceCreator(r).c_str(), 0);
      if (rc != 0 && rc != TVERR_ALREADY_EXISTS) error("race install " + raceCreator(r), rc);
      say("RACE " + std::to_string(r) + " " + std::to_string(rc));
    }
    // Every worker installs at once: distinct creators contend for numbers.
    if (o_.slots > 0) installConduit(0);
    // The counter is a member because tag() and sharedStep() build it into the values they write.
    for (call_ = 0; call_ < o_.calls; ++call_) step();
    say("DONE " + std::to_string(o_.calls) + " " + std::to_string(reads_));
    return errors_;
  }

 private:
  // A default Own stands for an empty slot; removal assigns one, so a later install starts without
  // leftovers of the old values.
  struct Own {
    bool present = false;
    uint32_t kind = 0;
    Values values;
  };

  void say(const std::string& line) { report_(line); }
  // Returns void so that callers can leave with `return error(...)`, before they touch the model.
  void error(const std::string& what, int32_t rc) {
    ++errors_;
    say("ERR " + what + " -> " + std::to_string(rc));
  }
  // Gives 0 to n-1 and needs n above zero. It takes the generator's raw output, which the standard
  // fixes, so a seed draws the same numbers with any standard library; uniform_int_distribution
  // would not promise that.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  // For worker 2 in call 15 this is "w2i15", so a value found in the wrong place shows where it
  // came from.
  std::string tag() { return "w" + std::to_string(o_.worker) + "i" + std::to_string(call_); }
  // The tag, an "x" and 1 to 300 letters or digits. There must be no whitespace, because words()
  // splits the report at it, and the result must fit the 1024-byte buffers of the read checks.
  std::string text() {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string t = tag() + "x";
    const int length = 1 + pick(300);
    for (int i = 0; i < length; ++i) t.push_back(kChars[pick(36)]);
    return t;
  }
  // Slot numbers in ascending order. The result may be empty, and callers must check that before
  // they pass its size to pick().
  std::vector<int> slotsWhere(const std::vector<Own>& own, bool present) {
    std::vector<int> out;
    for (int k = 0; k < o_.slots; ++k)
      if (own[static_cast<size_t>(k)].present == present) out.push_back(k);
    return out;
  }

  // Out of 100 rolls about 14 install, 26 set a value, 7 remove, 9 go to modules, 5 to notifiers,
  // 11 to shared settings, 26 read and 2 restore. A step that finds no suitable slot falls back to
  // another kind, which shifts these shares a little.
  void step() {
    const int roll = pick(100);
    if (roll < 14) {
      const auto free = slotsWhere(conduits_, false);
      if (!free.empty())
        return installConduit(free[static_cast<size_t>(pick(static_cast<int>(free.size())))]);
      return setConduitValue();
    }
    if (roll < 40) return setConduitValue();
    if (roll < 47) return removeConduit();
    if (roll < 56) return moduleStep();
    if (roll < 61) return notifierStep();
    if (roll < 72) return sharedStep();
    if (roll < 98) return readStep();
    return restoreStep();
  }

  // Slot `k` must be free, since its creator would otherwise be registered already. The slot is
  // marked present only at the end, so a failed install leaves it free.
  void installConduit(int k) {
    const std::string cr = ownConduit(o_.worker, k);
    Own& own = conduits_[static_cast<size_t>(k)];
    // 0 to 4, so both sides of the range in kindOfType occur.
    const int32_t type = pick(5);
    own.values.clear();
    // Half the installs use the plain call, after which only "Creator" is expected; the other half
    // pass a block that also sets the priority and three texts.
    if (pick(2) == 0) {
      const int32_t rc = TvInstallCreator(cr.c_str(), type);
      if (rc != 0) return error("TvInstallCreator " + cr, rc);
      say("IC " + cr + " " + std::to_string(type));
    } else {
      const int32_t priority = pick(1000);
      const std::vector<std::string> texts = {tag() + ".dll", "dir" + tag(), "title" + tag()};
      TvMemHandle block = makeBlock(cr, type, priority, texts);
      if (!block) return error("GlobalAlloc", 0);
      const int32_t rc = TvInstallConduit(block);
      // The block is freed whatever the result, as the install call does not take it over.
      GlobalFree(block);
      if (rc != 0) return error("TvInstallConduit " + cr, rc);
      say("IB " + cr + " " + std::to_string(type) + " " + std::to_string(priority) + " " +
          texts[0] + " " + texts[1] + " " + texts[2]);
      own.values["Priority"] = dwordValue(static_cast<uint32_t>(priority));
      own.values["Conduit"] = textValue(texts[0]);
      own.values["Directory"] = textValue(texts[1]);
      own.values["Name"] = textValue(texts[2]);
    }
    own.present = true;
    own.kind = kindOfType(type);
    own.values["Creator"] = dwordValue(creatorId(cr));
  }

  void setConduitValue() {
    const auto present = slotsWhere(conduits_, true);
    if (present.empty()) return installConduit(pick(o_.slots));
    const int k = present[static_cast<size_t>(pick(static_cast<int>(present.size())))];
    const std::string cr = ownConduit(o_.worker, k);
    Own& own = conduits_[static_cast<size_t>(k)];
    // 0 sets the priority, 1 a named number, 2 a named string, 3 the title and 4 the name, so
    // about two in five writes are numbers.
    const int which = pick(5);
    int32_t rc = 0;
    std::string name;
    Value v;
    if (which <= 1) {
      // Takes the full 32-bit range, negative numbers included. The report shows it unsigned, so
      // -1 is written as 4294967295 and parsed back to the same bits.
      const int32_t number = static_cast<int32_t>(rng_());
      name = which == 0 ? "Priority" : "N" + std::to_string(pick(kNamedValues));
      rc = which == 0 ? TvSetCreatorPriority(cr.c_str(), number)
                      : TvSetCreatorValueDword(cr.c_str(), name.c_str(), number);
      v = dwordValue(static_cast<uint32_t>(number));
      if (rc == 0)
        say("SD " + cr + " " + name + " " + std::to_string(static_cast<uint32_t>(number)));
    } else {
      const std::string t = text();
      if (which == 2) {
        name = "S" + std::to_string(pick(kNamedValues));
        rc = TvSetCreatorValueString(cr.c_str(), name.c_str(), t.c_str());
      } else if (which == 3) {
        // The setter and value names cross over: the title is stored as "Name", while
        // TvSetCreatorName below writes "Conduit". The model and the report use the stored names.
        name = "Name";
        rc = TvSetCreatorTitle(cr.c_str(), t.c_str());
      } else {
        name = "Conduit";
        rc = TvSetCreatorName(cr.c_str(), t.c_str());
      }
      v = textValue(t);
      if (rc == 0) say("SS " + cr + " " + name + " " + t);
    }
    if (rc != 0) return error("set " + cr + " " + name, rc);
    own.values[name] = v;
  }

  void removeConduit() {
    const auto present = slotsWhere(conduits_, true);
    if (present.empty()) return readStep();
    const int k = present[static_cast<size_t>(pick(static_cast<int>(present.size())))];
    const std::string cr = ownConduit(o_.worker, k);
    const int32_t rc = TvRemoveConduitByCreatorID(cr.c_str());
    // Success is 1 here, not 0 as for the other calls.
    if (rc != 1) return error("TvRemoveConduitByCreatorID " + cr, rc);
    say("RC " + cr);
    conduits_[static_cast<size_t>(k)] = Own{};
  }

  // Works on one random slot: an empty one is installed, a filled one is removed in 3 of 10 cases
  // and otherwise gets a new text, under a named value or "Module" with equal chance.
  void moduleStep() {
    const int k = pick(o_.slots);
    const std::string cr = ownModule(o_.worker, k);
    Own& own = modules_[static_cast<size_t>(k)];
    if (!own.present) {
      const int32_t rc = UiInstallCreator(cr.c_str());
      if (rc != 0) return error("UiInstallCreator " + cr, rc);
      say("UI " + cr);
      own.present = true;
      own.kind = 1;
      own.values = {{"Creator", dwordValue(creatorId(cr))}};
      return;
    }
    if (pick(10) < 3) {
      const int32_t rc = UiRemoveByCreatorID(cr.c_str());
      if (rc != 0) return error("UiRemoveByCreatorID " + cr, rc);
      say("UR " + cr);
      own = Own{};
      return;
    }
    const std::string t = text();
    const bool named = pick(2) == 0;
    const std::string name = named ? "S" + std::to_string(pick(kNamedValues)) : "Module";
    const int32_t rc = named ? UiSetCreatorString(cr.c_str(), name.c_str(), t.c_str())
                             : UiSetCreatorModule(cr.c_str(), t.c_str());
    if (rc != 0) return error("set module " + cr + " " + name, rc);
    say("US " + cr + " " + name + " " + t);
    own.values[name] = textValue(t);
  }

  // Notifiers are overwritten but not removed, so a number once set must keep showing its latest
  // text.
  void notifierStep() {
    const int number = notifierNumber(o_.worker, pick(kNotifiersPerWorker));
    const std::string t = "nfy" + tag() + ".dll";
    const int32_t rc = TvSetNotifierDll(number, t.c_str());
    if (rc != 0) return error("TvSetNotifierDll " + std::to_string(number), rc);
    say("N " + std::to_string(number) + " " + t);
    notifiers_[number] = t;
  }

  // These settings belong to all workers, so one cannot tell from a read whether its own write
  // should still be there. Nothing goes into the model; Expectation judges the final value
  // instead.
  void sharedStep() {
    // Worker 3 in call 42 writes 300042. The numbers of different workers stay distinct while a
    // run has at most 100000 calls.
    const int32_t number = o_.worker * 100000 + call_;
    switch (pick(3)) {
      case 0: {
        const std::string t = tag();
        const int32_t rc = TvSetComPort(0, t.c_str());
        if (rc != 0) return error("TvSetComPort", rc);
        return say("SH port " + t);
      }
      case 1: {
        const int32_t rc = TvSetPCIdentifier(number);
        if (rc != 0) return error("TvSetPCIdentifier", rc);
        return say("SH pcid " + std::to_string(number));
      }
      default: {
        const int32_t rc = TvSetCreatorPriority(kSharedCreator, number);
        if (rc != 0) return error("TvSetCreatorPriority shrd", rc);
        return say("SH shrd " + std::to_string(number));
      }
    }
  }

  // The model stays as it is: a restore must not disturb the worker's own registrations, and later
  // reads would show it if it did.
  void restoreStep() {
    const int32_t mode = pick(4) == 0 ? 1 : 0;
    const int32_t rc = TvRestoreWyncrestSettings(mode);
    if (rc != 0) return error("TvRestoreWyncrestSettings " + std::to_string(mode), rc);
    say("RS " + std::to_string(mode));
  }

  // Reads of the worker's own registrations must show exactly its own
  // acknowledged writes, whatever the others do meanwhile.
  void readStep() {
    ++reads_;
    switch (pick(6)) {
      case 0:
        return checkList(false);
      case 1:
        return checkList(true);
      case 2:
        return checkValue();
      case 3:
        return checkBlock();
      case 4:
        return checkType();
      default:
        return checkNotifierAndModule();
    }
  }

  void checkList(bool modules) {
    std::vector<CreatorListEntry> list(kListRoom);
    // Holds the room on entry and the number of entries on return.
    int32_t size = kListRoom;
    const int32_t rc =
        modules ? UiGetCreatorIDList(list.data(), &size) : TvGetCreatorIDList(list.data(), &size);
    if (rc != 0 || size < 0 || size > kListRoom) return error("ID list", rc);
    std::set<std::string> seen, mine;
    for (int32_t i = 0; i < size; ++i) {
      // Takes exactly four characters, without relying on a terminator.
      const std::string cr(list[static_cast<size_t>(i)].creator, 4);
      // Duplicates are an error for any creator, including those of other workers.
      if (!seen.insert(cr).second) return error("ID list shows " + cr + " twice", size);
      // Other workers' entries may come and go during the call, so only those with this worker's
      // prefix are compared.
      if (cr[0] == 'w' && cr[1] == static_cast<char>('A' + o_.worker)) mine.insert(cr);
    }
    std::set<std::string> expected;
    const auto& own = modules ? modules_ : conduits_;
    for (int k = 0; k < o_.slots; ++k)
      if (own[static_cast<size_t>(k)].present)
        expected.insert(modules ? ownModule(o_.worker, k) : ownConduit(o_.worker, k));
    // Comparing whole sets catches both a lost registration and one that survived its removal.
    if (mine != expected)
      error(std::string(modules ? "module" : "conduit") + " list differs", size);
  }

  void checkValue() {
    const auto present = slotsWhere(conduits_, true);
    if (present.empty()) return;
    const int k = present[static_cast<size_t>(pick(static_cast<int>(present.size())))];
    const std::string cr = ownConduit(o_.worker, k);
    const Own& own = conduits_[static_cast<size_t>(k)];
    auto it = own.values.begin();
    // A present conduit has at least "Creator", so the size passed to pick() is not zero.
    std::advance(it, pick(static_cast<int>(own.values.size())));
    const auto& [name, v] = *it;
    if (v.type == platform::kRegDword) {
      int32_t got = 0;
      const int32_t rc = TvGetCreatorValueDword(cr.c_str(), name.c_str(), &got, 0x5EED);
      if (rc != 0 || dwordValue(static_cast<uint32_t>(got)) != v)
        error("read " + cr + " " + name, rc);
    } else {
      std::string buffer(1024, '\0');
      int32_t size = static_cast<int32_t>(buffer.size());
      const int32_t rc =
          TvGetCreatorValueString(cr.c_str(), name.c_str(), buffer.data(), &size, nullptr);
      // `size` must come back as the stored byte count, so a text that reads correctly but has the
      // wrong length is still an error.
      if (rc != 0 || textValue(buffer.c_str()) != v || size != static_cast<int32_t>(v.bytes.size()))
        error("read " + cr + " " + name, rc);
    }
  }

  void checkBlock() {
    const auto present = slotsWhere(conduits_, true);
    if (present.empty()) return;
    const int k = present[static_cast<size_t>(pick(static_cast<int>(present.size())))];
    const std::string cr = ownConduit(o_.worker, k);
    const Own& own = conduits_[static_cast<size_t>(k)];
    TvMemHandle h = nullptr;
    // The handle belongs to the caller and is freed below whether the contents match or not.
    const int32_t rc = TvGetConduitByCreator(cr.c_str(), &h);
    if (rc != 0 || !h) return error("TvGetConduitByCreator " + cr, rc);
    const auto* bytes = static_cast<const char*>(GlobalLock(h));
    const size_t size = GlobalSize(h);
    bool ok = bytes && size >= TV_INFO_HEADER_SIZE;
    if (ok) {
      ConduitInfoBlock header;
      std::memcpy(&header, bytes, sizeof header);
      ok = std::string(header.creator) == cr;
      // An offset outside the block yields "\x01", a text no worker writes, so it counts as a
      // mismatch instead of being read.
      auto textAt = [&](int32_t offset) {
        return offset < 0 || static_cast<size_t>(offset) >= size ? std::string("\x01")
                                                                 : std::string(bytes + offset);
      };
      for (const auto& [name, offset] :
           {std::pair<const char*, int32_t>{"Conduit", header.conduitOffset},
            {"Name", header.nameOffset},
            {"Directory", header.directoryOffset}}) {
        auto v = own.values.find(name);
        // Only values in the model are compared. After a plain TvInstallCreator there is no
        // "Conduit" yet, and whatever the block shows for it is accepted.
        if (v != own.values.end() && textValue(textAt(offset)) != v->second) ok = false;
      }
      auto p = own.values.find("Priority");
      if (p != own.values.end() && dwordValue(static_cast<uint32_t>(header.priority)) != p->second)
        ok = false;
      GlobalUnlock(h);
    }
    GlobalFree(h);
    if (!ok) error("block of " + cr + " differs", rc);
  }

  // Draws from all slots, not just the filled ones, so it also checks that a removed creator is
  // reported as not found.
  void checkType() {
    const int k = pick(o_.slots);
    const std::string cr = ownConduit(o_.worker, k);
    const Own& own = conduits_[static_cast<size_t>(k)];
    const int32_t rc = TvGetCreatorType(cr.c_str());
    const int32_t expected = own.present ? static_cast<int32_t>(own.kind) : TVERR_NOT_FOUND;
    if (rc != expected) error("TvGetCreatorType " + cr, rc);
  }

  void checkNotifierAndModule() {
    if (!notifiers_.empty()) {
      auto it = notifiers_.begin();
      std::advance(it, pick(static_cast<int>(notifiers_.size())));
      std::string buffer(256, '\0');
      int32_t size = 256;
      const int32_t rc = TvGetNotifierDll(it->first, buffer.data(), &size);
      if (rc != 0 || buffer.c_str() != it->second)
        error("TvGetNotifierDll " + std::to_string(it->first), rc);
    }
    const auto present = slotsWhere(modules_, true);
    if (present.empty()) return;
    const int k = present[static_cast<size_t>(pick(static_cast<int>(present.size())))];
    const std::string cr = ownModule(o_.worker, k);
    for (const auto& [name, v] : modules_[static_cast<size_t>(k)].values) {
      // Skips "Creator", which is a number; all texts of the chosen module are read.
      if (v.type != platform::kRegSz) continue;
      std::string buffer(1024, '\0');
      int32_t size = 1024;
      const int32_t rc =
          UiGetCreatorString(cr.c_str(), name.c_str(), buffer.data(), &size, nullptr);
      if (rc != 0 || textValue(buffer.c_str()) != v) error("read module " + cr + " " + name, rc);
    }
  }

  const WorkloadOptions o_;
  const std::function<void(const std::string&)>& report_;
  std::mt19937 rng_;
  std::vector<Own> conduits_, modules_;
  std::map<int, std::string> notifiers_;
  int call_ = 0;
  int errors_ = 0;
  int64_t reads_ = 0;
};

// Splits at whitespace, which works because no reported field is empty or contains any.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

}  // namespace

// `report` is called on the calling thread before this returns. The result is the number of
// errors.
int runWorkload(const WorkloadOptions& options,
                const std::function<void(const std::string&)>& report) {
  return Worker(options, report).run();
}

// `initial` holds the starting values in the order port, PC identifier, shared priority; check()
// skips the comparison for those left out at the end.
Expectation::Expectation(int workers, int slots, int races, std::vector<Value> initial)
    : workers_(workers), slots_(slots), races_(races), initial_(std::move(initial)) {}

// Replays one report line. Lines of one worker must come in the order it wrote them; those of
// different workers may be mixed in any way, because each worker has its own creators and its own
// slot in `lastShared_`.
void Expectation::add(int worker, const std::string& line) {
  const std::vector<std::string> w = words(line);
  if (w.empty()) return;
  const std::string& op = w[0];
  auto need = [&](size_t n) {
    if (w.size() >= n) return true;
    errors_.push_back("worker " + std::to_string(worker) + ": short report: " + line);
    return false;
  };
  if (op == "ERR") {
    errors_.push_back("worker " + std::to_string(worker) + ": " + line);
    return;
  }
  if (op == "DONE") {
    if (need(3)) {
      calls_ += std::stoll(w[1]);
      reads_ += std::stoll(w[2]);
    }
    return;
  }
  if (op == "RACE") {
    if (need(3)) raceResults_[std::stoi(w[1])].push_back(std::stoi(w[2]));
    return;
  }
  // ERR, DONE and RACE lines have returned by now and do not count as acknowledged writes.
  ++acked_;
  if (op == "IC" && need(3)) {
    Own& o = conduits_[w[1]];
    // Replaces the whole record, so values from an earlier life of the creator are dropped.
    o = Own{true, kindOfType(std::stoi(w[2])), {{"Creator", dwordValue(creatorId(w[1]))}}};
  } else if (op == "IB" && need(7)) {
    Own& o = conduits_[w[1]];
    o = Own{true, kindOfType(std::stoi(w[2])), {{"Creator", dwordValue(creatorId(w[1]))}}};
    o.values["Priority"] = dwordValue(static_cast<uint32_t>(std::stoul(w[3])));
    o.values["Conduit"] = textValue(w[4]);
    o.values["Directory"] = textValue(w[5]);
    o.values["Name"] = textValue(w[6]);
  } else if (op == "SD" && need(4)) {
    conduits_[w[1]].values[w[2]] = dwordValue(static_cast<uint32_t>(std::stoul(w[3])));
  } else if (op == "SS" && need(4)) {
    conduits_[w[1]].values[w[2]] = textValue(w[3]);
  } else if (op == "RC" && need(2)) {
    // The record stays but is marked absent, which makes check() demand that the registration is
    // gone.
    conduits_[w[1]] = Own{};
  } else if (op == "UI" && need(2)) {
    modules_[w[1]] = Own{true, 1, {{"Creator", dwordValue(creatorId(w[1]))}}};
  } else if (op == "UR" && need(2)) {
    modules_[w[1]] = Own{};
  } else if (op == "US" && need(4)) {
    modules_[w[1]].values[w[2]] = textValue(w[3]);
  } else if (op == "N" && need(3)) {
    // Stored under the name that check() looks up in the final settings, such as "Notifier1021".
    notifiers_["Notifier" + w[1]] = textValue(w[2]);
  } else if (op == "SH" && need(3)) {
    // Keeps just the latest write of each worker, since an older one must not be the final value.
    lastShared_[w[1]][worker] =
        w[1] == "port" ? textValue(w[2]) : dwordValue(static_cast<uint32_t>(std::stol(w[2])));
  } else if (op == "RS") {
  } else {
    errors_.push_back("worker " + std::to_string(worker) + ": unknown report: " + line);
  }
}

std::vector<std::string> Expectation::check(const View& final) const {
  std::vector<std::string> problems;
  auto entriesOf = [](const std::map<std::string, std::vector<Entry>>& m, const std::string& c) {
    auto it = m.find(c);
    return it == m.end() ? std::vector<Entry>{} : it->second;
  };
  // Covers all creators in the view, not only the workers' own: each must have a single key, and a
  // key without a creator is a problem too.
  for (const auto& [creator, entries] : final.conduits) {
    if (creator.empty())
      problems.push_back(std::to_string(entries.size()) + " registration key(s) without a creator");
    else if (entries.size() != 1)
      problems.push_back("creator " + creator + " has " + std::to_string(entries.size()) + " keys");
  }
  for (const auto& [creator, entries] : final.modules) {
    if (creator.empty())
      problems.push_back(std::to_string(entries.size()) + " module key(s) without a creator");
    else if (entries.size() != 1)
      problems.push_back("module " + creator + " has " + std::to_string(entries.size()) + " keys");
  }
  // A null `own` means the creator was not reported at all, which is treated like a removed one:
  // there must be no entry.
  auto compare = [&](const char* what, const std::map<std::string, std::vector<Entry>>& m,
                     const std::string& creator, const Own* own) {
    const std::vector<Entry> entries = entriesOf(m, creator);
    const bool present = own && own->present;
    if (!present) {
      if (!entries.empty())
        problems.push_back(std::string(what) + " " + creator + " should be gone");
      return;
    }
    if (entries.size() != 1) {
      problems.push_back(std::string(what) + " " + creator + " should be there once");
      return;
    }
    if (!(entries[0] == Entry{"", own->kind, own->values}))
      problems.push_back(std::string(what) + " " + creator + " [" + entries[0].key +
                         "] lost or mixed up acknowledged values");
  };
  // Goes through all possible slots instead of the reported ones, so a registration nobody
  // reported is found as well.
  for (int w = 0; w < workers_; ++w) {
    for (int k = 0; k < slots_; ++k) {
      auto c = conduits_.find(ownConduit(w, k));
      compare("conduit", final.conduits, ownConduit(w, k),
              c == conduits_.end() ? nullptr : &c->second);
      auto m = modules_.find(ownModule(w, k));
      compare("module", final.modules, ownModule(w, k), m == modules_.end() ? nullptr : &m->second);
    }
  }
  for (const auto& [name, v] : notifiers_) {
    auto it = final.settings.find(name);
    if (it == final.settings.end() || it->second != v)
      problems.push_back(name + " lost its last write");
  }
  // A shared setting ends as the last write of one of the workers.
  const std::vector<Entry> shared = entriesOf(final.conduits, kSharedCreator);
  const Values none;
  // Unless the shared creator has exactly one entry, its priority counts as missing. This refers
  // into `shared`, which must therefore stay alive until the end.
  const Values& sharedValues = shared.size() == 1 ? shared[0].values : none;
  const struct {
    const char* setting;
    const Values& where;
    const char* name;
  } settings[] = {{"port", final.settings, "DirectComPort"},
                  {"pcid", final.settings, "PCIdentifier"},
                  {"shrd", sharedValues, "Priority"}};
  // The order of `settings` must match that of `initial_`, because `i` indexes both.
  for (size_t i = 0; i < 3; ++i) {
    auto it = settings[i].where.find(settings[i].name);
    const Value got = it == settings[i].where.end() ? Value{} : it->second;
    auto last = lastShared_.find(settings[i].setting);
    if (last == lastShared_.end()) {
      if (i < initial_.size() && got != initial_[i])
        problems.push_back(std::string(settings[i].setting) + " changed without a write");
      continue;
    }
    bool isLast = false;
    // The order between workers is unknown, so any worker's last write may win. If worker 0 writes
    // 5 and then 9 and worker 1 writes 100003, the end may be 9 or 100003, but 5 means a write was
    // lost.
    for (const auto& [worker, v] : last->second) isLast = isLast || v == got;
    if (!isLast)
      problems.push_back(std::string(settings[i].setting) + " is no worker's last write");
  }
  for (int r = 0; r < races_; ++r) {
    auto it = raceResults_.find(r);
    const std::vector<int32_t> results =
        it == raceResults_.end() ? std::vector<int32_t>{} : it->second;
    const auto winners = std::count(results.begin(), results.end(), 0);
    const auto refused = std::count(results.begin(), results.end(), TVERR_ALREADY_EXISTS);
    // With four workers there must be four results: one 0 and three TVERR_ALREADY_EXISTS. Any
    // other code counts as neither and so fails the race.
    if (static_cast<int>(results.size()) != workers_ || winners != 1 || refused != workers_ - 1)
      problems.push_back("race " + raceCreator(r) + ": " + std::to_string(winners) + " winners, " +
                         std::to_string(refused) + " refused of " + std::to_string(results.size()));
    if (entriesOf(final.conduits, raceCreator(r)).size() != 1)
      problems.push_back("race " + raceCreator(r) + " is not registered exactly once");
  }
  return problems;
}

// ---- The crash workload ----

namespace {

// Writes the round in base 26, lowest digit first: 0 gives "baaa", 1 "bbaa" and 27 "bbba". Names
// repeat after 17576 rounds, long after the earlier block was removed.
std::string blockCreator(uint64_t round) {
  std::string c = "b";
  for (int i = 0; i < 3; ++i) {
    c.push_back(static_cast<char>('a' + round % 26));
    round /= 26;
  }
  return c;
}

// Builds the text from `s` alone, so the expected value can be made again without storing it. For
// 5 it is "t5-" filled up to 105 characters, starting with "i"; lengths run from 100 to 399.
std::string crashText(uint64_t s) {
  std::string t = "t" + std::to_string(s) + "-";
  const size_t length = 100 + s % 300;
  while (t.size() < length) t.push_back(static_cast<char>('a' + (s + t.size()) % 26));
  return t;
}

constexpr const char* kCrashCreator = "crsh";
constexpr const char* kCrashModule = "cmod";

}  // namespace

// Makes write number `s`, which alone decides the call and its data. Numbers must run upwards from
// 0, because 0 registers the creator that later writes use and removals rely on the round before.
// Returns 0 on success.
int32_t runCrashWrite(uint64_t s) {
  const uint64_t round = s / 8;
  const std::string n = std::to_string(s);
  switch (s % 8) {
    case 0:
      if (s == 0) return TvInstallCreator(kCrashCreator, 0);
      // Odd rounds install the module and even ones remove it: 8 installs, 16 removes, 24 installs
      // again.
      return round % 2 ? UiInstallCreator(kCrashModule) : UiRemoveByCreatorID(kCrashModule);
    case 5:
      return TvSetCreatorValueString(kCrashCreator, "T", crashText(s).c_str());
    case 6: {
      // Write 14 is in round 1, so it installs "bbaa" with type 2, priority 14 and the texts
      // "c14.dll", "d14" and "n14".
      TvMemHandle block = makeBlock(blockCreator(round), round % 2 ? 2 : 0, static_cast<int32_t>(s),
                                    {"c" + n + ".dll", "d" + n, "n" + n});
      if (!block) return TVERR_NO_MEMORY;
      const int32_t rc = TvInstallConduit(block);
      GlobalFree(block);
      return rc;
    }
    case 7:
      // Only 7 gets here: round 0 has no earlier block to remove, so it writes a number instead.
      // From 15 on, each round removes the block of the round before.
      if (s < 15) return TvSetCreatorValueDword(kCrashCreator, "V0", static_cast<int32_t>(s));
      {
        const int32_t rc = TvRemoveConduitByCreatorID(blockCreator(round - 1).c_str());
        // Turns the removal's 1 into the usual 0. Negative codes pass through, and any other
        // result, such as 0, becomes -1.
        return rc == 1 ? 0 : (rc < 0 ? rc : -1);
      }
    default:
      // Remainders 1 to 4 write "V1" to "V4", so each of these names gets a new number every eight
      // writes.
      return TvSetCreatorValueDword(kCrashCreator, ("V" + std::to_string(s % 8)).c_str(),
                                    static_cast<int32_t>(s));
  }
}

// Makes the change in `view` that runCrashWrite(s) makes in the store, so the two must be edited
// together. Starting from an empty view and applying 0 up to `s` in order gives the state expected
// after write `s`.
void applyCrashWrite(uint64_t s, View* view) {
  const uint64_t round = s / 8;
  const std::string n = std::to_string(s);
  // Needs write 0 to have been applied; without it the entry list is empty and at(0) throws.
  auto crash = [&]() -> Values& { return view->conduits[kCrashCreator].at(0).values; };
  switch (s % 8) {
    case 0:
      if (s == 0) {
        view->conduits[kCrashCreator] = {
            Entry{"", 0, {{"Creator", dwordValue(creatorId(kCrashCreator))}}}};
      } else if (round % 2) {
        view->modules[kCrashModule] = {
            Entry{"", 1, {{"Creator", dwordValue(creatorId(kCrashModule))}}}};
      } else {
        // Erases the creator itself, so that no empty entry list stays behind in the view.
        view->modules.erase(kCrashModule);
      }
      return;
    case 5:
      crash()["T"] = textValue(crashText(s));
      return;
    case 6: {
      const std::string c = blockCreator(round);
      // The kinds follow from the types that runCrashWrite passes: 2 in odd rounds gives kind 1, 0
      // in even rounds gives kind 0.
      view->conduits[c] = {Entry{"",
                                 round % 2 ? 1u : 0u,
                                 {{"Creator", dwordValue(creatorId(c))},
                                  {"Priority", dwordValue(static_cast<uint32_t>(s))},
                                  {"Conduit", textValue("c" + n + ".dll")},
                                  {"Directory", textValue("d" + n)},
                                  {"Name", textValue("n" + n)}}}};
      return;
    }
    case 7:
      if (s < 15) {
        crash()["V0"] = dwordValue(static_cast<uint32_t>(s));
      } else {
        view->conduits.erase(blockCreator(round - 1));
      }
      return;
    default:
      crash()["V" + std::to_string(s % 8)] = dwordValue(static_cast<uint32_t>(s));
      return;
  }
}

}  // namespace tolvane::reliability
