// The manager's operations: list, look up, call one store operation.
#include "manager/config_manager.h"

#include <cstring>
#include <new>
#include <string>

#include "store/component_key_store.h"
#include "store/value_names.h"

namespace tolvane::manager {

using creator::kRecordListCapacity;

namespace {

// The list of one call: the store's current listing when it offers one
// (read in place, never copied), else a listing in the call's own storage.
struct CallList {
  // Points either at `own` or into the store's listing, as readList set it. A copied CallList
  // would still point at the first one's `own`, so the struct is passed by reference.
  const ConduitRecord* records = nullptr;
  int32_t count = 0;
  // Non-null only while the rows are the store's; `find` then asks that listing itself instead of
  // searching with indexOfCreatorId.
  const store::RecordList* kept = nullptr;
  ConduitRecord own[kRecordListCapacity];

  // Callers take a negative result as "not listed" and use the others directly as an index into
  // `records`.
  int32_t find(creator::CreatorId id) const {
    return kept ? kept->find(id) : creator::indexOfCreatorId(id, records, count);
  }
  // indexOfCreatorText over the list.
  int32_t findText(const char* text) const {
    // A text that does not parse gives textToCreatorId's own code, and one that parses gives
    // whatever `find` answers. installModule depends on the two being distinguishable: it compares
    // the result with TVERR_NOT_FOUND.
    creator::CreatorId id = 0;
    const int32_t rc = creator::textToCreatorId(text, &id);
    return rc != 0 ? rc : find(id);
  }
};

enum class ListKind { kRegistrations, kModules };

// Reads the registrations or desktop modules into `list`, as readRegistrations
// and readModules do.
void readList(ConfigManager& manager, store::RegistryStore* s, ListKind kind, CallList& list) {
  const store::RecordList* kept = nullptr;
  // A null store leaves `kept` null, and the reading below then asks the manager, which tries
  // ready() once more and gives 0 rows if that fails too. Callers without a store check of their
  // own therefore see an empty list.
  if (s) kept = kind == ListKind::kRegistrations ? s->currentRegistrations() : s->currentModules();
  if (kept) {
    list.kept = kept;
    list.records = kept->records;
    list.count = kept->count;
    return;
  }
  // removeConduitByCreatorId reads into the same CallList on each pass. A pointer left from an
  // earlier pass would make `find` search the old listing instead of the rows read now.
  list.kept = nullptr;
  list.records = list.own;
  list.count = kind == ListKind::kRegistrations
                   ? manager.readRegistrations(list.own, kRecordListCapacity)
                   : manager.readModules(list.own, kRecordListCapacity);
}

}  // namespace

// Under LibraryApp the store is already gone by now, because its destructor calls tearDown itself
// before it releases the registry; this second call then does nothing.
ConfigManager::~ConfigManager() {
  tearDown();
}

bool ConfigManager::setUp() {
  // An existing store is kept: resetting the pointer here would free it without its teardown.
  if (store_) return true;
  // An exhausted heap gives null here instead of std::bad_alloc. `store_` then stays empty, so the
  // next ready() tries again.
  store_.reset(new (std::nothrow) store::ComponentKeyStore);
  return store_ != nullptr;
}

void ConfigManager::tearDown() {
  if (!store_) return;
  // Teardown has to run while the object still exists, so it comes before the reset. An operation
  // called after this would make a new store through ready().
  store_->teardown();
  store_.reset();
}

store::RegistryStore* ConfigManager::ready() {
  // The result of setUp is not needed: a failed attempt shows as the null pointer returned below.
  if (!store_) setUp();
  return store_.get();
}

int32_t ConfigManager::readRegistrations(ConduitRecord* list, int32_t capacity) {
  store::RegistryStore* s = ready();
  if (!s) return 0;
  const int32_t n = s->listRecords(list, capacity, 0);
  // A negative code from the store becomes 0 rows, so the result can serve as a loop bound or
  // count without a check. A lookup in such an empty list then ends as TVERR_BAD_CREATOR, not as
  // the store's code.
  return n < 0 ? 0 : n;
}

int32_t ConfigManager::readModules(ConduitRecord* list, int32_t capacity) {
  store::RegistryStore* s = ready();
  if (!s) return 0;
  const int32_t n = s->listModules(list, capacity, 0);
  // Folded to 0 as in readRegistrations, so moduleCount and moduleIdList get an empty list from
  // this path instead of an error code.
  return n < 0 ? 0 : n;
}

// The pattern of every call that names a registration or a desktop module:
// read the list, find the creator's position, call the store with it (the
// position `p`, or the desktop module's `record`).
namespace {

// The store for a call: `op(store)`, or TVERR_NO_MEMORY when no store can
// be had.
template <class Op>
int32_t withStore(store::RegistryStore* s, Op&& op) {
  // Callers pass ready() as the argument, so the attempt to make a store is over before this test.
  // The operation receives a reference and needs no null check of its own.
  if (!s) return TVERR_NO_MEMORY;
  return op(*s);
}

// The listed creator for a call: `op(store, position, record)` with the
// creator's place in the list of `kind` (a constant of each call); TVERR_NULL_ARGUMENT for a null
// creator text, TVERR_BAD_CREATOR when it is not listed.
template <ListKind kind, class Op>
int32_t withListed(ConfigManager& m, store::RegistryStore* s, const char* creatorText, Op&& op) {
  // The order of the tests decides the code when several things are wrong: a missing store comes
  // before a null creator text, and both come before the lookup.
  if (!s) return TVERR_NO_MEMORY;
  if (!creatorText) return TVERR_NULL_ARGUMENT;
  // Lives until `op` has returned, so the record reference handed to `op` stays valid for the
  // whole store call when the rows are in the list's own storage.
  CallList list;
  readList(m, s, kind, list);
  const int32_t p = list.findText(creatorText);
  // Malformed and unlisted creators meet here: the parse code and TVERR_NOT_FOUND are both
  // replaced by the one TVERR_BAD_CREATOR.
  if (p < 0) return TVERR_BAD_CREATOR;
  // The position is used at once, with no other store call in between, because it is only
  // meaningful for the listing it was found in.
  return op(*s, p, list.records[p]);
}

}  // namespace

// The position found in the registration list goes straight to the store's ByIndex call, so both
// must number the registrations in the same order. The value name is passed on unchecked.
int32_t ConfigManager::setDword(const char* creator, const char* valueName, uint32_t value) {
  return withListed<ListKind::kRegistrations>(
      *this, ready(), creator, [&](store::RegistryStore& s, int32_t p, const ConduitRecord&) {
        return s.setDwordByIndex(p, valueName, value);
      });
}

// The default is only handed to the store. For a creator that is not listed the call ends before
// that, and `*result` keeps what it held.
int32_t ConfigManager::getDword(const char* creator, const char* valueName, uint32_t* result,
                                uint32_t defaultValue) {
  return withListed<ListKind::kRegistrations>(
      *this, ready(), creator, [&](store::RegistryStore& s, int32_t p, const ConduitRecord&) {
        return s.getDwordByIndex(p, valueName, result, defaultValue);
      });
}

int32_t ConfigManager::setString(const char* creator, const char* valueName, const char* text) {
  return withListed<ListKind::kRegistrations>(
      *this, ready(), creator, [&](store::RegistryStore& s, int32_t p, const ConduitRecord&) {
        return s.setStringByIndex(p, valueName, text);
      });
}

// As with getDword, an unlisted creator ends the call before the store sees the default text, so
// `buffer` and `*size` are left as they were.
int32_t ConfigManager::getString(const char* creator, const char* valueName, char* buffer,
                                 int32_t* size, const char* defaultText) {
  return withListed<ListKind::kRegistrations>(
      *this, ready(), creator, [&](store::RegistryStore& s, int32_t p, const ConduitRecord&) {
        return s.getStringByIndex(p, valueName, buffer, size, defaultText);
      });
}

int32_t ConfigManager::installConduit(TvMemHandle handle) {
  // Tested before ready() is called, so a null handle is reported even when no store could be
  // made.
  if (!handle) return TVERR_BAD_HANDLE;
  return withStore(
      ready(), [&](store::RegistryStore& s) { return s.installConduit(handle, std::string()); });
}

// No list is read here: whether the creator is well formed or already registered is left to the
// store. installModule, in contrast, checks both itself.
int32_t ConfigManager::installCreator(const char* creator, int32_t type) {
  if (!creator) return TVERR_NULL_ARGUMENT;
  return withStore(ready(),
                   [&](store::RegistryStore& s) { return s.installCreator(creator, type); });
}

// Asks the store directly instead of counting a CallList, so a negative code reaches the caller
// and kRecordListCapacity plays no part here.
int32_t ConfigManager::getConduitCount() {
  return withStore(ready(), [&](store::RegistryStore& s) { return s.countRecords(); });
}

// Removes every registration `find` can still locate for the creator, one per pass, and returns
// how many went. With creators A, B, C, B and B asked for, two passes remove one B each, the third
// finds none, and the result is 2.
int32_t ConfigManager::removeConduitByCreatorId(const char* creator) {
  store::RegistryStore* s = ready();
  if (!s) return TVERR_NO_MEMORY;
  if (!creator) return TVERR_NULL_ARGUMENT;
  creator::CreatorId id = 0;
  // Parsed once before the loop, so that inside it a negative position can only mean that no
  // registration is left.
  if (creator::textToCreatorId(creator, &id) != 0) return TVERR_BAD_CREATOR;
  int32_t removed = 0;
  CallList list;
  while (true) {
    // Read again on each pass, because a removal can shift the positions of the registrations
    // behind it.
    readList(*this, s, ListKind::kRegistrations, list);
    const int32_t p = list.find(id);
    if (p < 0) break;
    // A key that cannot be removed would be found again: the call ends with
    // the store's code instead of reporting a partial success.
    const int32_t rc = s->removeByIndex(p);
    // Registrations removed in earlier passes are not put back here; undoing them is a matter for
    // the caller's atomic unit.
    if (rc < 0) return rc;
    ++removed;
  }
  // A well-formed creator without a registration gives TVERR_NOT_FOUND here, where the calls built
  // on withListed answer TVERR_BAD_CREATOR.
  return removed > 0 ? removed : TVERR_NOT_FOUND;
}

int32_t ConfigManager::removeConduitByName(const char* conduitName) {
  if (!conduitName) return TVERR_NULL_ARGUMENT;
  return withStore(ready(),
                   [&](store::RegistryStore& s) { return s.removeByConduitName(conduitName); });
}

int32_t ConfigManager::getConduitByCreator(const char* creator, TvMemHandle* handle) {
  // Comes before the store and the creator are looked at, so a null `handle` outranks the codes of
  // withListed.
  if (!handle) return TVERR_NULL_ARGUMENT;
  return withListed<ListKind::kRegistrations>(
      *this, ready(), creator, [&](store::RegistryStore& s, int32_t p, const ConduitRecord&) {
        return s.getConduitInfo(p, handle);
      });
}

int32_t ConfigManager::getConduitCreatorId(int32_t position, char* buffer, int32_t* size) {
  store::RegistryStore* s = ready();
  if (!s) return TVERR_NO_MEMORY;
  uint32_t number = 0;
  // The position goes to the store without a range check or a list reading here, so an unusable
  // one is answered with the store's own code. The last argument is the default given for a
  // registration without this value.
  const int32_t rc = s->getDwordByIndex(position, store::kCreatorValue, &number, 0xFFFFFFFFu);
  if (rc != 0) return rc;
  return creator::creatorIdToText(number, buffer, size);
}

int32_t ConfigManager::getCreatorType(const char* creator) {
  if (!creator) return TVERR_NULL_ARGUMENT;
  return withStore(ready(), [&](store::RegistryStore& s) { return s.getCreatorKind(creator); });
}

int32_t ConfigManager::getCreatorIdList(CreatorListEntry* entries, int32_t* size) {
  // Only `size` is checked; a null `entries` is passed on to fillCreatorIdList. Without a store
  // the list is empty and the call goes on with a count of 0.
  if (!size) return TVERR_NULL_ARGUMENT;
  CallList list;
  readList(*this, ready(), ListKind::kRegistrations, list);
  return creator::fillCreatorIdList(entries, size, list.records, list.count);
}

int32_t ConfigManager::getCreatorRegPath(const char* creator, char* buffer, int32_t* size) {
  store::RegistryStore* s = ready();
  if (!s) return TVERR_NO_MEMORY;
  if (!creator) return TVERR_NULL_ARGUMENT;
  CallList list;
  readList(*this, s, ListKind::kRegistrations, list);
  const int32_t p = list.findText(creator);
  if (p < 0) return TVERR_BAD_CREATOR;
  // Checked after the lookup, so an unlisted creator is reported as TVERR_BAD_CREATOR even when
  // the buffer is null.
  if (!buffer || !size) return TVERR_NULL_ARGUMENT;
  std::string path;
  s->getProductKeyPath(path);
  path += '\\';
  path += list.records[p].name;
  const int64_t length = static_cast<int64_t>(path.size());
  // Equality is refused too, since the terminator needs a byte: a path of 40 characters needs
  // `*size` to be at least 41. The comparison is signed 64-bit, so a negative `*size` counts as
  // too small. On refusal `*size` is not changed and does not tell the needed room.
  if (length >= *size) return TVERR_BUFFER_TOO_SMALL;
  // The extra byte is the terminator, which the length stored next leaves out. A caller reusing
  // the buffer must set `*size` to the capacity again.
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  *size = static_cast<int32_t>(length);
  return 0;
}

// The shared settings from here to setExecPath read no list. Their arguments reach the store as
// given, null included, and the one code added here is TVERR_NO_MEMORY.
int32_t ConfigManager::setComPort(int32_t kind, const char* text) {
  return withStore(ready(), [&](store::RegistryStore& s) { return s.setComPort(kind, text); });
}
int32_t ConfigManager::getComPort(int32_t kind, char* buffer, int32_t* size) {
  return withStore(ready(),
                   [&](store::RegistryStore& s) { return s.getComPort(kind, buffer, size); });
}
// The store call takes a number that this interface does not offer. Setter and getter both pass 0
// and must stay the same to reach the same entry.
int32_t ConfigManager::setBackupConduit(const char* text) {
  return withStore(ready(), [&](store::RegistryStore& s) { return s.setBackupConduit(0, text); });
}
int32_t ConfigManager::getBackupConduit(char* buffer, int32_t* size) {
  return withStore(ready(),
                   [&](store::RegistryStore& s) { return s.getBackupConduit(0, buffer, size); });
}
int32_t ConfigManager::setNotifierDll(int32_t number, const char* text) {
  return withStore(ready(), [&](store::RegistryStore& s) { return s.setNotifier(number, text); });
}
int32_t ConfigManager::getNotifierDll(int32_t number, char* buffer, int32_t* size) {
  return withStore(ready(),
                   [&](store::RegistryStore& s) { return s.getNotifier(number, buffer, size); });
}
int32_t ConfigManager::setPcIdentifier(uint32_t value) {
  return withStore(ready(), [&](store::RegistryStore& s) { return s.setPcIdentifier(value); });
}
int32_t ConfigManager::getPcIdentifier(uint32_t* result) {
  return withStore(ready(), [&](store::RegistryStore& s) { return s.getPcIdentifier(result); });
}
int32_t ConfigManager::getCorePath(char* buffer, int32_t* size) {
  return withStore(ready(), [&](store::RegistryStore& s) { return s.getCorePath(buffer, size); });
}
int32_t ConfigManager::setCorePath(const char* text) {
  return withStore(ready(), [&](store::RegistryStore& s) { return s.setCorePath(text); });
}
int32_t ConfigManager::getExecPath(char* buffer, int32_t* size) {
  return withStore(ready(), [&](store::RegistryStore& s) { return s.getExecPath(buffer, size); });
}
int32_t ConfigManager::setExecPath(const char* text) {
  return withStore(ready(), [&](store::RegistryStore& s) { return s.setExecPath(text); });
}

// Has no error result: a store that cannot be made counts as 0 modules, unlike getConduitCount,
// which returns TVERR_NO_MEMORY then.
int32_t ConfigManager::moduleCount() {
  CallList list;
  readList(*this, ready(), ListKind::kModules, list);
  return list.count;
}

int32_t ConfigManager::moduleIdList(CreatorListEntry* entries, int32_t* size) {
  if (!size) return TVERR_NULL_ARGUMENT;
  CallList list;
  readList(*this, ready(), ListKind::kModules, list);
  return creator::fillCreatorIdList(entries, size, list.records, list.count);
}

int32_t ConfigManager::moduleCreatorId(int32_t position, char* buffer, int32_t* size) {
  CallList list;
  readList(*this, ready(), ListKind::kModules, list);
  // The check is made here because the list is indexed directly. With 3 modules, 0 to 2 pass and 3
  // is refused; without a store the count is 0 and every position is out of range.
  if (position < 0 || position >= list.count) return TVERR_INDEX_RANGE;
  return creator::creatorIdToText(list.records[position].creator, buffer, size);
}

int32_t ConfigManager::installModule(const char* creator) {
  store::RegistryStore* s = ready();
  if (!s) return TVERR_NO_MEMORY;
  if (!creator) return TVERR_NULL_ARGUMENT;
  CallList list;
  readList(*this, s, ListKind::kModules, list);
  const int32_t p = list.findText(creator);
  // The lookup has three outcomes: a position means the module exists, TVERR_NOT_FOUND is the one
  // answer that lets the install go on, and any other code comes from a text that does not parse.
  if (p >= 0) return TVERR_ALREADY_EXISTS;
  if (p != TVERR_NOT_FOUND) return TVERR_BAD_CREATOR;
  // A module past the end of a full list would never be listed.
  if (list.count >= kRecordListCapacity) return TVERR_INDEX_RANGE;
  return s->installModule(creator);
}

// The store's ByIndex calls take positions in the registration list, so a position in the module
// list is of no use to them. The module operations hand over the record itself.
int32_t ConfigManager::removeModule(const char* creator) {
  return withListed<ListKind::kModules>(
      *this, ready(), creator, [&](store::RegistryStore& s, int32_t, const ConduitRecord& record) {
        return s.removeByRecord(record);
      });
}

int32_t ConfigManager::setModuleDword(const char* creator, const char* valueName, uint32_t value) {
  return withListed<ListKind::kModules>(
      *this, ready(), creator, [&](store::RegistryStore& s, int32_t, const ConduitRecord& record) {
        // The pointer leads into the list of this call or into the store's listing, not to a copy
        // made for the store.
        return s.setDwordByRecord(&record, valueName, value);
      });
}

int32_t ConfigManager::getModuleDword(const char* creator, const char* valueName, uint32_t* result,
                                      uint32_t defaultValue) {
  // As for registrations, an unlisted module gives TVERR_BAD_CREATOR and not the default value.
  return withListed<ListKind::kModules>(
      *this, ready(), creator, [&](store::RegistryStore& s, int32_t, const ConduitRecord& record) {
        return s.getDwordByRecord(&record, valueName, result, defaultValue);
      });
}

int32_t ConfigManager::setModuleString(const char* creator, const char* valueName,
                                       const char* text) {
  return withListed<ListKind::kModules>(
      *this, ready(), creator, [&](store::RegistryStore& s, int32_t, const ConduitRecord& record) {
        return s.setStringByRecord(&record, valueName, text);
      });
}

int32_t ConfigManager::getModuleString(const char* creator, const char* valueName, char* buffer,
                                       int32_t* size, const char* defaultText) {
  return withListed<ListKind::kModules>(
      *this, ready(), creator, [&](store::RegistryStore& s, int32_t, const ConduitRecord& record) {
        return s.getStringByRecord(&record, valueName, buffer, size, defaultText);
      });
}

// The BySubkey calls name their key directly, so there is no creator to look up and no list to
// read; the subkey text is passed to the store unchecked.
int32_t ConfigManager::setDwordBySubkey(const char* subkey, const char* valueName, uint32_t value) {
  return withStore(ready(), [&](store::RegistryStore& s) {
    return s.setDwordBySubkey(subkey, valueName, value);
  });
}
int32_t ConfigManager::getDwordBySubkey(const char* subkey, const char* valueName, uint32_t* result,
                                        uint32_t defaultValue) {
  return withStore(ready(), [&](store::RegistryStore& s) {
    return s.getDwordBySubkey(subkey, valueName, result, defaultValue);
  });
}
int32_t ConfigManager::setStringBySubkey(const char* subkey, const char* valueName,
                                         const char* text) {
  return withStore(ready(), [&](store::RegistryStore& s) {
    return s.setStringBySubkey(subkey, valueName, text);
  });
}
int32_t ConfigManager::getStringBySubkey(const char* subkey, const char* valueName, char* buffer,
                                         int32_t* size, const char* defaultText) {
  return withStore(ready(), [&](store::RegistryStore& s) {
    return s.getStringBySubkey(subkey, valueName, buffer, size, defaultText);
  });
}

}  // namespace tolvane::manager
