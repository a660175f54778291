// The security tests' second account, shared folder and one-call child.
#include "security/second_account.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "reliability/child_process.h"

namespace tolvane::security {

namespace {
// Gives tests a second user to act as and runs single commands on a hive from a separate process.
// A test fills an Account through secondAccount, then passes it to asAccount, which forks and
// switches to that user before it runs the callback. entryState puts an entry into one line, so a
// test can compare strings taken before and after.
constexpr const char* kAccount = "tolvane-eve";

bool lookUp(Account* out) {
  struct passwd* pw = getpwnam(kAccount);
  if (!pw) return false;
  *out = Account{kAccount, pw->pw_uid, pw->pw_gid};
  return true;
}
}  // namespace

bool secondAccount(Account* out, std::string* why) {
  if (geteuid() != 0) {
    *why = "needs root to make a second account to plant files with";
    return false;
  }
  if (lookUp(out)) return true;
  const std::string make = std::string("useradd --system --no-create-home --shell /bin/false ") +
                           kAccount + " >/dev/null 2>&1";
  // A failed useradd is forgiven if the account exists by now, for instance because a parallel run
  // made it after the first lookup.
  if (std::system(make.c_str()) != 0 && !lookUp(out)) {
    *why = "useradd could not make the account " + std::string(kAccount);
    return false;
  }
  if (lookUp(out)) return true;
  *why = "the account " + std::string(kAccount) + " cannot be found after useradd";
  return false;
}

bool asAccount(const Account& account, const std::function<bool()>& plant) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The group must change first: after setuid gives up root, setgid to another group would be
    // refused.
    if (setgid(account.gid) != 0 || setuid(account.uid) != 0) _exit(2);
    umask(0);
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or print twice.
    _exit(plant() ? 0 : 1);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

SharedFolder::SharedFolder() : path_(dir_.file("shared")) {
  chmod(dir_.path().c_str(), 0755);
  mkdir(path_.c_str(), 0777);
  // mkdir's mode is cut by the umask (0777 under 022 becomes 0755); chmod's is not.
  chmod(path_.c_str(), 01777);
}

std::string callOnHive(const std::string& hive, const std::string& command, int limitMs) {
  reliability::StartSignal commands;
  reliability::ChildProcess child({"serve"}, hive, &commands);
  // Sending quit along with the command lets the child end by itself, so readToEnd need not use up
  // the limit.
  const std::string lines = command + "\nquit\n";
  if (write(commands.writeEnd(), lines.data(), lines.size()) != static_cast<ssize_t>(lines.size()))
    return "<not sent>";
  const bool ended = child.readToEnd(std::chrono::milliseconds(limitMs));
  // Taken even after a timeout, so an answer that arrived in time still counts.
  std::vector<std::string> got = child.takeLines();
  if (!ended) child.kill();
  child.wait();
  return got.empty() ? "<no answer>" : got.front();
}

std::string entryState(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "absent";
  std::ostringstream out;
  out << std::oct << st.st_mode << std::dec << " uid " << st.st_uid << " size " << st.st_size;
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    // readlink adds no terminating zero, so its count sets the length; a failure gives an empty
    // target.
    out << " -> " << std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
  } else if (S_ISREG(st.st_mode)) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    out << " content " << std::hash<std::string>{}(content.str());
  }
  return out.str();
}

}  // namespace tolvane::security
