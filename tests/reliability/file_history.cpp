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

std::map<std::string, std::string> CrashStates::draw(std::mt19937& rng, Fates* fates) const {
  std::map<std::string, std::string> state;
  for (size_t file = 0; file < files_.size(); ++file) {
    FileState s = files_[file];
    for (size_t i : files_[file].pending) {
      const FileHistory::Op& op = history_.ops()[i];
      const bool write = op.kind == FileHistory::kWrite;
      const unsigned fate = write ? rng() % 4 : rng() % 2;
      if (fate == 0) {
        ++fates->lost;
      } else if (fate == 1) {
        ++fates->kept;
        apply(op, &s);
      } else if (fate == 2) {
        ++fates->torn;
        if (!s.exists) continue;
        const auto n = static_cast<int64_t>(op.data.size());
        for (int64_t from = 0; from < n;) {
          const int64_t to =
              std::min(n, (op.offset + from) / kSector * kSector + kSector - op.offset);
          if (rng() % 2) writeAt(&s.content, op.offset, op.data, from, to);
          from = to;
        }
      } else {
        ++fates->zeroed;
        if (!s.exists) continue;
        // Blocks the write allocated read as zeros; blocks it overwrote keep
        // their old bytes, unless overwrites zero-fill too.
        const auto size = static_cast<int64_t>(s.content.size());
        const int64_t from =
            zeroOverwrites_ ? 0 : std::clamp<int64_t>(size - op.offset, 0, op.data.size());
        writeAt(&s.content, op.offset, std::string(op.data.size(), '\0'), from,
                static_cast<int64_t>(op.data.size()));
      }
    }
    if (s.exists) state[history_.name(static_cast<int>(file))] = std::move(s.content);
  }
  return state;
}

}  // namespace tolvane::reliability
