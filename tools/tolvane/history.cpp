// Saving the product key before a change, and listing what was saved.
#include "history.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "errors.h"
#include "file_io.h"
#include "listed_keys.h"
#include "raw_hive.h"

namespace tolvane::tool {

namespace {

namespace fs = std::filesystem;

// "20261224T081000.123456789Z.reg": names that sort as the times do.
std::string entryName(std::string* shownTime) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  const std::time_t seconds = static_cast<std::time_t>(ns / 1000000000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char stamp[32], shown[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &utc);
  std::strftime(shown, sizeof shown, "%Y-%m-%dT%H:%M:%SZ", &utc);
  *shownTime = shown;
  char name[64];
  std::snprintf(name, sizeof name, "%s.%09lldZ.reg", stamp,
                static_cast<long long>(ns % 1000000000));
  return name;
}

// The comment line after the header: "; before: <command> at <time>".
constexpr char kMark[] = "; before: ";
constexpr char kAt[] = " at ";

HistoryEntry readEntry(const fs::path& file) {
  HistoryEntry e{file.string(), "", ""};
  std::string text;
  try {
    text = readWholeFile(file.string());
  } catch (const ToolError&) {
    return e;
  }
  const size_t mark = text.find(kMark);
  if (mark == std::string::npos) return e;
  const size_t end = text.find_first_of("\r\n", mark);
  const std::string line = text.substr(mark + sizeof kMark - 1, end - mark - (sizeof kMark - 1));
  const size_t at = line.rfind(kAt);
  e.command = line.substr(0, at);
  if (at != std::string::npos) e.time = line.substr(at + sizeof kAt - 1);
  return e;
}

}  // namespace

std::string historyFolder(const Context& ctx) {
  return ctx.hivePath() + "-history";
}

void saveBeforeChange(const Context& ctx, const std::string& command) {
  // A hive not made yet holds nothing to give back.
  struct stat st;
  if (ctx.noBackup || ::stat(ctx.hivePath().c_str(), &st) != 0) return;
  const std::string folder = historyFolder(ctx);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw ToolError("cannot make the history folder " + folder + ": " + std::strerror(errno) +
                    "; nothing was changed (--no-backup skips the history)");
  }
  std::string time;
  const std::string file = folder + "/" + entryName(&time);
  std::string saved = savedKey(productKeyPath());
  // The header stays on the first line; the note goes right after it.
  const size_t firstLine = saved.find("\r\n");
  saved.insert(firstLine + 2, std::string(kMark) + command + kAt + time + "\r\n");
  writeFileAtomically(file, saved, 0600);
  const std::vector<HistoryEntry> all = historyEntries(ctx);
  for (size_t i = 0; i + kHistoryKept < all.size(); ++i) ::unlink(all[i].file.c_str());
}

std::vector<HistoryEntry> historyEntries(const Context& ctx) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(historyFolder(ctx), ec)) {
    if (item.path().extension() == ".reg" && item.is_regular_file(ec)) files.push_back(item.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<HistoryEntry> out;
  for (const fs::path& f : files) out.push_back(readEntry(f));
  return out;
}

}  // namespace tolvane::tool
