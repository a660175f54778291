// The fork handlers: registered once when the library loads (glibc drops
// them again when the library is unloaded).
#include "platform/posix/fork_guard.h"

#include <pthread.h>

#include <mutex>
#include <new>

#include "platform/process_locks.h"

namespace tolvane::platform {

// The intrusive list of registered objects and the handlers that walk it. Mutex and head are
// function statics, so they exist whenever another file's static initialiser first needs them, and
// the mutex is never destroyed.
struct ForkList {
  static std::mutex& lock() {
    alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
    static std::mutex* m = new (storage) std::mutex;
    return *m;
  }
  static ForkAware*& head() {
    static ForkAware* h = nullptr;
    return h;
  }

  static void prepare() {
    callGate().lock();
    registryGuard().lock();
    lock().lock();
    // All three locks are held here and in child, so a callback must not call watchFork or
    // unwatchFork: the list's mutex is not recursive.
    for (ForkAware* o = head(); o; o = o->next_) o->beforeFork();
  }
  static void parent() {
    lock().unlock();
    registryGuard().unlock();
    callGate().unlock();
  }
  static void child() {
    // Objects are told before the locks are released, so no call gets in while they still hold the
    // parent's state.
    for (ForkAware* o = head(); o; o = o->next_) o->afterForkInChild();
    lock().unlock();
    registryGuard().unlock();
    callGate().unlock();
  }
};

namespace {
struct Registrar {
  Registrar() { pthread_atfork(ForkList::prepare, ForkList::parent, ForkList::child); }
};
Registrar g_registrar;
}  // namespace

// An object may be registered only once at a time; adding the head again would link it to itself.
void watchFork(ForkAware* object) {
  std::lock_guard<std::mutex> guard(ForkList::lock());
  object->prev_ = nullptr;
  object->next_ = ForkList::head();
  if (object->next_) object->next_->prev_ = object;
  ForkList::head() = object;
}

void unwatchFork(ForkAware* object) {
  std::lock_guard<std::mutex> guard(ForkList::lock());
  if (object->prev_)
    object->prev_->next_ = object->next_;
  else if (ForkList::head() == object)
    ForkList::head() = object->next_;
  if (object->next_) object->next_->prev_ = object->prev_;
  object->prev_ = object->next_ = nullptr;
}

}  // namespace tolvane::platform
