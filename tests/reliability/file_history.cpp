// The recorded history of a few files and the power-loss states built from
// it (the disk model is described in the header).
#include "reliability/file_history.h"

#include <algorithm>

namespace tolvane::reliability {

namespace {

constexpr int64_t kSector = 512;

void writeAt(std::string* content, int64_t offset, const std::string& data, int64_t from,
             int64_t to) {
  const auto end = static_cast<size_t>(offset + to);
  if (content->size() < end) content->resize(end, '\0');
  std::copy(data.begin() + from, data.begin() + to, content->begin() + offset + from);
}

}  // namespace

int FileHistory::find(const std::string& name) const {
  auto it = std::find(names_.begin(), names_.end(), name);
  return it == names_.end() ? -1 : static_cast<int>(it - names_.begin());
}

int FileHistory::file(const std::string& name) {
  const int known = find(name);
  if (known >= 0) return known;
  names_.push_back(name);
  return static_cast<int>(names_.size() - 1);
}

void FileHistory::existedBefore(int file, std::string content) {
  before_[file] = std::move(content);
}

CrashStates::CrashStates(const FileHistory& history) : history_(history), files_(history.files()) {
  for (const auto& [file, content] : history.before()) {
    files_[static_cast<size_t>(file)].exists = true;
    files_[static_cast<size_t>(file)].content = content;
  }
}

void CrashStates::apply(const FileHistory::Op& op, FileState* s) const {
  switch (op.kind) {
    case FileHistory::kCreate:
      if (!s->exists) {
        s->exists = true;
        s->content.clear();
      }
      return;
    case FileHistory::kRemove:
      s->exists = false;
      s->content.clear();
      return;
    case FileHistory::kWrite:
      if (s->exists)
        writeAt(&s->content, op.offset, op.data, 0, static_cast<int64_t>(op.data.size()));
      return;
    case FileHistory::kTruncate:
      if (s->exists) s->content.resize(static_cast<size_t>(op.offset), '\0');
      return;
    default:
      return;
  }
}

// Every file's creations and removals so far become lasting; its unsynced
// data stay as they were.
void CrashStates::syncFolder() {
  for (FileState& f : files_) {
    std::vector<size_t> rest;
    for (size_t i : f.pending) {
      const FileHistory::Op& op = history_.ops()[i];
      if (op.kind == FileHistory::kRemove) {
        apply(op, &f);
        rest.clear();  // what was written to the removed file went with it
      } else if (op.kind == FileHistory::kCreate) {
        apply(op, &f);
      } else {
        rest.push_back(i);
      }
    }
    f.pending = std::move(rest);
  }
}

void CrashStates::advanceTo(size_t cut) {
  cut = std::min(cut, history_.ops().size());
  for (; at_ < cut; ++at_) {
    const FileHistory::Op& op = history_.ops()[at_];
    if (op.kind == FileHistory::kFolderSync) {
      syncFolder();
      continue;
    }
    FileState& f = files_[static_cast<size_t>(op.file)];
    if (op.kind != FileHistory::kSync) {
      f.pending.push_back(at_);
      continue;
    }
    for (size_t i : f.pending) apply(history_.ops()[i], &f);
    f.pending.clear();
    if (!f.exists) {  // synced: it is there
      f.exists = true;
      f.content.clear();
    }
  }
}

size_t CrashStates::unsynced() const {
  size_t n = 0;
  for (const FileState& f : files_) n += f.pending.size();
  return n;
}

bool CrashStates::isNaming(const FileHistory::Op& op) {
  return op.kind == FileHistory::kCreate || op.kind == FileHistory::kRemove;
}

void CrashStates::drawWrite(const FileHistory::Op& op, std::mt19937& rng, Fates* fates,
                            FileState* s) const {
  const auto n = static_cast<int64_t>(op.data.size());
  switch (rng() % 4) {
    case 0:
      ++fates->lost;
      return;
    case 1:
      ++fates->kept;
      apply(op, s);
      return;
    case 2:
      ++fates->torn;
      for (int64_t from = 0; from < n;) {
        const int64_t to =
            std::min(n, (op.offset + from) / kSector * kSector + kSector - op.offset);
        if (rng() % 2) writeAt(&s->content, op.offset, op.data, from, to);
        from = to;
      }
      return;
    default: {
      ++fates->zeroed;
      // Bytes the write added to the file read as zeros; bytes it overwrote
      // keep their old value, unless overwrites zero-fill too.
      const auto size = static_cast<int64_t>(s->content.size());
      const int64_t from = zeroOverwrites_ ? 0 : std::clamp<int64_t>(size - op.offset, 0, n);
      writeAt(&s->content, op.offset, std::string(op.data.size(), '\0'), from, n);
      return;
    }
  }
}

std::map<std::string, std::string> CrashStates::draw(std::mt19937& rng, Fates* fates) const {
  std::map<std::string, std::string> state;
  for (size_t file = 0; file < files_.size(); ++file) {
    FileState s = files_[file];
    const std::vector<size_t>& pending = files_[file].pending;
    // The creations and removals last in the order they were made: the
    // first `named` of them. The data written to any other incarnation of
    // the file than the one that lasts are gone with it.
    const auto namings = static_cast<size_t>(std::count_if(
        pending.begin(), pending.end(), [&](size_t i) { return isNaming(history_.ops()[i]); }));
    const size_t named = rng() % (namings + 1);
    fates->kept += static_cast<int64_t>(named);
    fates->lost += static_cast<int64_t>(namings - named);
    size_t incarnation = 0;
    for (size_t i : pending) {
      const FileHistory::Op& op = history_.ops()[i];
      if (isNaming(op)) {
        if (++incarnation <= named) apply(op, &s);
      } else if (incarnation == named && s.exists) {
        if (op.kind == FileHistory::kWrite) {
          drawWrite(op, rng, fates, &s);
        } else if (rng() % 2) {
          ++fates->kept;
          apply(op, &s);
        } else {
          ++fates->lost;
        }
      }
    }
    if (s.exists) state[history_.name(static_cast<int>(file))] = std::move(s.content);
  }
  return state;
}

}  // namespace tolvane::reliability
