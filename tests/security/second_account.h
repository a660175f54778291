// What the security tests share: a second account to plant files with (made
// by the tests when they run as root), a shared folder as /tmp is (mode
// 1777), and one library call made by a program of its own on a hive.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace tolvane::security {

struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The second account ("tolvane-eve"), made when missing. False with *why
// when it cannot be had (not root, or no useradd).
bool secondAccount(Account* out, std::string* why);

// Runs `plant` in a child process as `account` with umask 0; true when the
// child ran it and it returned true.
bool asAccount(const Account& account, const std::function<bool()>& plant);

// A folder of mode 1777 inside a temporary folder every account may enter.
class SharedFolder {
 public:
  SharedFolder();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  test::TempDir dir_;
  std::string path_;
};

// One library call in the stress child's serve mode on `hive` ("install C",
// "get C", "set C N"): its answer line ("R <code>", "V <code> <value>"), or
// "<no answer>" when none came within `limitMs`.
std::string callOnHive(const std::string& hive, const std::string& command, int limitMs = 20000);

// The status of the entry at `path` without following a link, as one line
// (kind, owner, mode, size, target or content), for "left as it was".
std::string entryState(const std::string& path);

}  // namespace tolvane::security
