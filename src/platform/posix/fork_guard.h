// fork() and the library: a child must never go on with the parent's
// SQLite connections, open-file locks or held mutexes. Before a fork the
// platform takes the library's process-wide locks (so no call is under way
// in another thread) and tells every registered object; after it, the
// parent and the child go on with the locks released.
#pragma once

namespace tolvane::platform {

class ForkAware {
 public:
  // In the forking thread, before fork(), with no exported call under way.
  virtual void beforeFork() = 0;
  // In the child, right after fork(), before it makes any call.
  virtual void afterForkInChild() = 0;

 protected:
  ~ForkAware() = default;

 private:
  friend void watchFork(ForkAware*);
  friend void unwatchFork(ForkAware*);
  friend struct ForkList;
  ForkAware* prev_ = nullptr;
  ForkAware* next_ = nullptr;
};

// Registers / unregisters an object; it must stay alive while registered.
void watchFork(ForkAware* object);
void unwatchFork(ForkAware* object);

}  // namespace tolvane::platform
