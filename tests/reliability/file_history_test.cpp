// The disk model of the power-loss test on small histories: for each, every
// state a power loss may leave is drawn, and nothing else is.
#if !defined(_WIN32)

#include "reliability/file_history.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tolvane::reliability {
namespace {

using Op = FileHistory::Op;

// Creations, removals and syncs use neither offset nor data in the model, so these helpers leave
// them zero and empty.
Op create(int f) {
  return {FileHistory::kCreate, f, 0, {}};
}
Op write(int f, int64_t offset, std::string data) {
  return {FileHistory::kWrite, f, offset, std::move(data)};
}
Op truncate(int f, int64_t size) {
  return {FileHistory::kTruncate, f, size, {}};
}
Op sync(int f) {
  return {FileHistory::kSync, f, 0, {}};
}
Op remove(int f) {
  return {FileHistory::kRemove, f, 0, {}};
}
// The -1 is never used as an index: advanceTo handles a folder sync before it looks up the file.
Op syncFolder() {
  return {FileHistory::kFolderSync, -1, 0, {}};
}

// These must equal the numbers history.file() hands out, which follow the order of first use: "f",
// then "g".
constexpr int kF = 0, kG = 1;
const std::string kA(1024, 'a');
// The two sectors differ from each other and from kA, so a torn write shows which half reached the
// disk.
const std::string kBC = std::string(512, 'b') + std::string(512, 'c');

struct Case {
  const char* what;
  std::vector<Op> ops;
  std::set<std::string> states;  // "name=content" of each file that exists, joined by ';'
  // advanceTo limits the cut to the number of operations, so the largest size_t means all of them.
  size_t cut = ~size_t{0};       // all operations unless given
};

// The map is ordered by name, so equal states give equal texts. No file at all gives "", an empty
// file "f=".
std::string text(const std::map<std::string, std::string>& files) {
  std::string t;
  for (const auto& [name, content] : files) t += (t.empty() ? "" : ";") + name + "=" + content;
  return t;
}

TEST(FileHistory, APowerLossLeavesWhatWasSyncedAndAnyMixOfTheRest) {
  const std::string z2(2, '\0');
  // In the case of a file removed and made again, two namings are pending. Keeping none gives
  // "f=aa", keeping the removal alone gives "", and keeping both leaves the new file with its
  // write lost, kept or zeroed.
  const Case cases[] = {
      {"a synced write stays; a later overwrite is lost or kept, never zeroed",
       {create(kF), write(kF, 0, "aaaa"), sync(kF), write(kF, 0, "bbbb")},
       {"f=aaaa", "f=bbbb"}},
      {"before the overwrite only the synced write",
       {create(kF), write(kF, 0, "aaaa"), sync(kF), write(kF, 0, "bbbb")},
       {"f=aaaa"},
       3},
      {"a write that extends the file may read as zeros",
       {create(kF), write(kF, 0, "aa"), sync(kF), write(kF, 2, "bb")},
       {"f=aa", "f=aabb", "f=aa" + z2}},
      {"a write over two sectors is torn at 512 bytes",
       {create(kF), write(kF, 0, kA), sync(kF), write(kF, 0, kBC)},
       {"f=" + kA, "f=" + kBC, "f=" + kBC.substr(0, 512) + kA.substr(512),
        "f=" + kA.substr(0, 512) + kBC.substr(512)}},
      {"a file made and never synced may be missing",
       {create(kF), write(kF, 0, "aa")},
       {"", "f=", "f=aa", "f=" + z2}},
      {"a folder sync keeps the file but not its data",
       {create(kF), write(kF, 0, "aa"), syncFolder()},
       {"f=", "f=aa", "f=" + z2}},
      {"a removal may be undone",
       {create(kF), write(kF, 0, "aa"), sync(kF), remove(kF)},
       {"", "f=aa"}},
      {"a file removed and made again holds the old or the new data, never a mix",
       {create(kF), write(kF, 0, "aa"), sync(kF), remove(kF), create(kF), write(kF, 0, "b")},
       {"f=aa", "", "f=", "f=b", "f=" + z2.substr(1)}},
      {"a removal lasts once the folder is synced",
       {create(kF), write(kF, 0, "aa"), sync(kF), remove(kF), syncFolder()},
       {""}},
      {"a truncation may be undone",
       {create(kF), write(kF, 0, "aaaa"), sync(kF), truncate(kF, 2)},
       {"f=aaaa", "f=aa"}},
      {"a file's sync does not sync another file",
       {create(kF), create(kG), write(kF, 0, "aa"), write(kG, 0, "bb"), sync(kF)},
       {"f=aa", "f=aa;g=", "f=aa;g=bb", "f=aa;g=" + z2}},
  };
  for (const Case& c : cases) {
    FileHistory history;
    // Both names are registered before CrashStates is built, since it sizes its file list then. A
    // file that is never created stays out of the states.
    history.file("f");
    history.file("g");
    for (const Op& op : c.ops) history.add(op);
    CrashStates states(history);
    states.advanceTo(c.cut);
    // The fixed seed makes each run draw the same states, so a failure repeats.
    std::mt19937 rng(99);
    Fates fates;
    std::set<std::string> seen;
    // Drawing does not move the point or change the files. The rarest states listed, the two torn
    // mixes, come up once in 16 draws, about 25 times in 400.
    for (int i = 0; i < 400; ++i) seen.insert(text(states.draw(rng, &fates)));
    // Comparing whole sets fails the test both for a state that should not occur and for an
    // expected one never drawn.
    EXPECT_EQ(c.states, seen) << c.what;
  }
}

TEST(FileHistory, AHarsherDiskZeroesOverwrittenBlocksToo) {
  FileHistory history;
  const int f = history.file("f");
  for (const Op& op : {create(f), write(f, 0, "aaaa"), sync(f), write(f, 0, "bbbb")}) {
    history.add(op);
  }
  CrashStates states(history);
  // Without this, zeroing would start at byte 4, the end of the synced content, and leave "aaaa"
  // untouched; with it, zeroing starts at 0 and covers all four bytes.
  states.zeroOverwrites(true);
  states.advanceTo(history.ops().size());
  std::mt19937 rng(5);
  Fates fates;
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) seen.insert(text(states.draw(rng, &fates)));
  EXPECT_EQ((std::set<std::string>{"f=aaaa", "f=bbbb", "f=" + std::string(4, '\0')}), seen);
  EXPECT_GT(fates.zeroed, 0);
}

}  // namespace
}  // namespace tolvane::reliability

#endif  // !_WIN32
