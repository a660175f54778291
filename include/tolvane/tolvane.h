/* Tolvane: the configuration library of the Quendel desktop synchronisation
 * system. This header is the whole public C interface: result codes, shared
 * types and every exported function.
 *
 * Calling convention: every export uses the C calling convention (cdecl),
 * written TVAPI below; on 32-bit Windows the DLL exports the names
 * undecorated. All texts are 8-bit, NUL-terminated. Every function returns a
 * signed 32-bit result: 0 or a non-negative count, position or kind on
 * success, one of the negative TVERR_ codes on failure. No export throws,
 * logs or shows anything.
 *
 * Thread safety: calls from several threads are serialised inside the
 * library; every call is one atomic unit against the user's registry (on
 * Linux the hive file, shared safely between processes).
 *
 * On Windows every call holds a named mutex shared by all of the user's
 * processes that load the library, waiting at most 10 s for it (then the
 * call changes nothing and returns TVERR_KEY_OPEN_FAILED); a failed call is
 * undone from an undo log of its own changes. Not covered there: a process
 * killed in the middle of a call leaves what the call had changed so far,
 * and programs reading the registry without the library see a call's
 * changes while it runs. */
#ifndef TOLVANE_TOLVANE_H
#define TOLVANE_TOLVANE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define TVAPI __cdecl
#if defined(TOLVANE_BUILDING)
#define TVEXPORT __declspec(dllexport)
#else
#define TVEXPORT __declspec(dllimport)
#endif
#else
#define TVAPI
#if defined(TOLVANE_BUILDING)
#define TVEXPORT __attribute__((visibility("default")))
#else
#define TVEXPORT
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ------------------------------------------------------ */
#define TVERR_INDEX_RANGE (-1001)      /* list position out of range */
#define TVERR_DELETE_FAILED (-1002)    /* a key or value was not deleted */
#define TVERR_NOT_FOUND (-1003)        /* creator not in the list */
#define TVERR_NO_MEMORY (-1004)        /* a global-memory block was not had */
#define TVERR_ALREADY_EXISTS (-1005)   /* creator already registered */
#define TVERR_KEY_OPEN_FAILED (-1006)  /* registry key unavailable */
#define TVERR_WRITE_FAILED (-1008)     /* value not written */
#define TVERR_BAD_HANDLE (-1009)       /* no block given, or a block whose
                                          texts or offsets do not lie inside
                                          its allocation (TvInstallConduit) */
#define TVERR_BUFFER_TOO_SMALL (-1010) /* caller's buffer too small */
#define TVERR_VALUE_MISSING (-1011)    /* text value absent */
#define TVERR_BAD_CREATOR (-1012)      /* creator malformed or not registered */
#define TVERR_NULL_ARGUMENT (-1013)    /* required pointer missing */
#define TVERR_BAD_BACKUP_KIND (-1015)  /* backup kind other than 0 */
#define TVERR_BAD_PORT_KIND (-1016)    /* port kind other than 0 or 1 */
#define TVERR_UNSUPPORTED (-1017)      /* operation not provided */

/* Storage failures: when the user's registry itself fails (on Linux the
 * hive file is damaged or not a Tolvane hive, cannot be read or written,
 * lies on a full or read-only disk, or stays locked by another writer), the
 * call changes nothing and returns the code of the registry step that
 * failed: TVERR_KEY_OPEN_FAILED for opening, creating or listing a key (and
 * for a hive that cannot be used at all), TVERR_WRITE_FAILED for writing a
 * value or committing the call, TVERR_DELETE_FAILED for removing a key or
 * value. A call waits up to 10 s for another program that is writing the
 * hive; past that it fails with the code of the step that waited. A call
 * that only reads on a hive that does not exist yet makes nothing and
 * answers as an empty registry does; the first write makes the hive. A
 * hive this process may not write is read as usual; writes to it fail. */

/* ---- Shared types ------------------------------------------------------ */
#define KIND_COMPONENT 0   /* registration under a "Component<N>" key */
#define KIND_APPLICATION 1 /* registration under an "Application<N>" key */

/* One element of the arrays filled by TvGetCreatorIDList and
 * UiGetCreatorIDList: the creator's four characters and a NUL in the first
 * 5 bytes (the last 3 bytes are left as the caller supplied them), then the
 * kind. 12 bytes. */
typedef struct CreatorListEntry {
  char creator[8];
  uint32_t kind;
} CreatorListEntry;

/* Header of a conduit information block, 52 bytes, little-endian, followed
 * by the NUL-terminated texts its offsets point at (offsets count from the
 * start of the block; -1 means no text). */
typedef struct ConduitInfoBlock {
  int32_t version; /* 100 in every block the library builds */
  int32_t size;    /* total size of the block in bytes */
  int32_t type;    /* kind; on install 1..3 select an "Application" key */
  char creator[8]; /* four characters, NUL, three zero bytes */
  int32_t priority;
  int32_t conduitOffset;     /* "Conduit" */
  int32_t directoryOffset;   /* "Directory" */
  int32_t fileOffset;        /* "File0" */
  int32_t remoteOffset;      /* "Remote0" */
  int32_t usernameOffset;    /* "Username" */
  int32_t nameOffset;        /* "Name" (the title) */
  int32_t informationOffset; /* "Information" */
} ConduitInfoBlock;

#define TV_INFO_BLOCK_VERSION 100
#define TV_INFO_HEADER_SIZE 52

/* A movable global-memory handle, as GlobalAlloc returns it. */
typedef void* TvMemHandle;

/* ---- Creator identifiers ----------------------------------------------- */

/* Writes the four characters of `creator` and a NUL into `buffer`. *size is
 * the buffer's capacity in bytes (read, never written); below 5 gives
 * TVERR_BUFFER_TOO_SMALL. An ID with a zero byte gives TVERR_BAD_CREATOR.
 * Nothing is written on failure. Null `buffer` or `size`:
 * TVERR_NULL_ARGUMENT. */
TVEXPORT int32_t TVAPI TvConvertCreatorIDToString(uint32_t creator, char* buffer, int32_t* size);

/* Converts a four-character text to its ID. Each character counts as a
 * signed 8-bit number times its weight (256 to the power of its distance
 * from the last character), summed modulo 2^32: "abcd" gives 0x61626364,
 * while a byte of 0x80 or above lowers the byte above it by one ("abc\xE9"
 * gives 0x616262E9, four 0xFF bytes give 0xFEFEFEFF). A text that is not
 * exactly four characters long gives TVERR_BAD_CREATOR; a null `text` or
 * `result` gives TVERR_NULL_ARGUMENT. *result is written only on success. */
TVEXPORT int32_t TVAPI TvConvertStringToCreatorID(const char* text, uint32_t* result);

/* ---- The library -------------------------------------------------------- */

/* The library's version, 2. Touches nothing. */
TVEXPORT uint16_t TVAPI TvGetLibVersion(void);

/* ---- Conduit registrations: named values ---------------------------------
 * Every call names a registration by its creator text; a text that is not
 * four characters, or a creator that is not registered, gives
 * TVERR_BAD_CREATOR. A null creator text gives TVERR_NULL_ARGUMENT.
 *
 * Text getters: *size is the buffer's capacity in bytes on entry (only its
 * low 16 bits count); on success it becomes the stored size including the
 * NUL. When the text does not fit: TVERR_BUFFER_TOO_SMALL, the buffer is
 * untouched and *size is the size needed. An absent value:
 * TVERR_VALUE_MISSING, buffer and *size untouched (unless a non-empty
 * default text is given: then *size becomes the default's length without
 * its NUL, and the default is copied when *size was greater than that).
 * 32-bit getters report their default, with result 0, when the value is
 * absent. Setters create the registration's key if it went missing; a null
 * text is stored as the empty text.
 *
 * Limits of every setter that writes a named value (these, the Ui setters,
 * the shared settings and the texts of TvInstallConduit): a value name has
 * at most TV_VALUE_NAME_MAX (255) characters, and a text with its NUL takes
 * at most TV_VALUE_DATA_MAX (512) bytes, so a text of 512 characters or
 * more is refused. A refused name or text gives TVERR_WRITE_FAILED and
 * nothing is written or created. The reads find a value by enumerating the
 * key's values and stop at the first one whose name or data exceed these
 * limits (one written by another program): it and every value after it
 * read as absent. */
#define TV_VALUE_NAME_MAX 255
#define TV_VALUE_DATA_MAX 512
TVEXPORT int32_t TVAPI TvSetCreatorPriority(const char* creator, int32_t value);
TVEXPORT int32_t TVAPI TvGetCreatorPriority(const char* creator, int32_t* result); /* default 2 */
TVEXPORT int32_t TVAPI TvSetCreatorIntegrate(const char* creator, int32_t value);
TVEXPORT int32_t TVAPI TvGetCreatorIntegrate(const char* creator, int32_t* result); /* default 0 */
/* "Conduit": the conduit library's file name. */
TVEXPORT int32_t TVAPI TvSetCreatorName(const char* creator, const char* text);
TVEXPORT int32_t TVAPI TvGetCreatorName(const char* creator, char* buffer, int32_t* size);
/* "File0": the conduit's data file. */
TVEXPORT int32_t TVAPI TvSetCreatorFile(const char* creator, const char* text);
TVEXPORT int32_t TVAPI TvGetCreatorFile(const char* creator, char* buffer, int32_t* size);
/* "Directory": the conduit's data directory. */
TVEXPORT int32_t TVAPI TvSetCreatorDirectory(const char* creator, const char* text);
TVEXPORT int32_t TVAPI TvGetCreatorDirectory(const char* creator, char* buffer, int32_t* size);
/* "Remote0": the remote database. */
TVEXPORT int32_t TVAPI TvSetCreatorRemote(const char* creator, const char* text);
TVEXPORT int32_t TVAPI TvGetCreatorRemote(const char* creator, char* buffer, int32_t* size);
/* "Username". */
TVEXPORT int32_t TVAPI TvSetCreatorUser(const char* creator, const char* text);
TVEXPORT int32_t TVAPI TvGetCreatorUser(const char* creator, char* buffer, int32_t* size);
/* "Name": the conduit's title. */
TVEXPORT int32_t TVAPI TvSetCreatorTitle(const char* creator, const char* text);
TVEXPORT int32_t TVAPI TvGetCreatorTitle(const char* creator, char* buffer, int32_t* size);
/* "Information". */
TVEXPORT int32_t TVAPI TvSetCreatorInfo(const char* creator, const char* text);
TVEXPORT int32_t TVAPI TvGetCreatorInfo(const char* creator, char* buffer, int32_t* size);
/* "Module": the desktop module of the conduit. */
TVEXPORT int32_t TVAPI TvSetCreatorModule(const char* creator, const char* text);
TVEXPORT int32_t TVAPI TvGetCreatorModule(const char* creator, char* buffer, int32_t* size);
/* "Arguments": the module's arguments. */
TVEXPORT int32_t TVAPI TvSetCreatorArgument(const char* creator, const char* text);
TVEXPORT int32_t TVAPI TvGetCreatorArgument(const char* creator, char* buffer, int32_t* size);
/* Any named 32-bit or text value. `defaultText` may be null. */
TVEXPORT int32_t TVAPI TvSetCreatorValueDword(const char* creator, const char* valueName,
                                              int32_t value);
TVEXPORT int32_t TVAPI TvGetCreatorValueDword(const char* creator, const char* valueName,
                                              int32_t* result, int32_t defaultValue);
TVEXPORT int32_t TVAPI TvSetCreatorValueString(const char* creator, const char* valueName,
                                               const char* text);
TVEXPORT int32_t TVAPI TvGetCreatorValueString(const char* creator, const char* valueName,
                                               char* buffer, int32_t* size,
                                               const char* defaultText);

/* ---- Conduit registrations: management ---------------------------------- */

/* At most TV_LIST_MAX (100) registrations are listed, and as many desktop
 * modules: further keys are seen by no call. An install when the list
 * already holds TV_LIST_MAX gives TVERR_INDEX_RANGE (the new one's position
 * would lie outside the list) and writes nothing. */
#define TV_LIST_MAX 100

/* Registers a conduit from an information block; the block stays the
 * caller's. TVERR_BAD_HANDLE for a null handle or a block whose header,
 * offsets or texts do not lie (NUL-terminated) inside its allocation;
 * TVERR_NO_MEMORY when it cannot be locked; TVERR_BAD_CREATOR,
 * TVERR_ALREADY_EXISTS; TVERR_INDEX_RANGE when TV_LIST_MAX registrations
 * are listed; TVERR_WRITE_FAILED, with nothing written, when a text has
 * TV_VALUE_DATA_MAX characters or more. A failing write is reported and
 * nothing stays. */
TVEXPORT int32_t TVAPI TvInstallConduit(TvMemHandle handle);
/* Registers a creator under a new "Application<N>" key (type 1 to 3) or
 * "Component<N>" key (any other type), holding only "Creator".
 * TVERR_ALREADY_EXISTS, TVERR_BAD_CREATOR; TVERR_INDEX_RANGE when
 * TV_LIST_MAX registrations are listed. */
TVEXPORT int32_t TVAPI TvInstallCreator(const char* creator, int32_t type);
/* The number of registrations (distinct creators). */
TVEXPORT int32_t TVAPI TvGetConduitCount(void);
/* Removals (these two, UiRemoveByCreatorID and the reset of
 * TvRestoreWyncrestSettings) are all or nothing: when a matching key cannot
 * be deleted (it has subkeys of its own, or the registry refuses), the call
 * returns TVERR_DELETE_FAILED and no key at all is removed. A count returned
 * is the number of keys really removed. */
/* Removes every registration key of the creator; the number removed, or
 * TVERR_NOT_FOUND when none, or TVERR_DELETE_FAILED (nothing removed). */
TVEXPORT int32_t TVAPI TvRemoveConduitByCreatorID(const char* creator);
/* Removes every registration whose "Conduit" text equals the name exactly;
 * the number removed (0 when none), or TVERR_DELETE_FAILED (nothing
 * removed). */
TVEXPORT int32_t TVAPI TvRemoveConduitByName(const char* conduitName);
/* A new information block describing the registration; the caller owns it
 * and frees it with GlobalFree. A null `handle`: TVERR_NULL_ARGUMENT. */
TVEXPORT int32_t TVAPI TvGetConduitByCreator(const char* creator, TvMemHandle* handle);
/* The creator text of the registration at a list position (0 to count-1);
 * *size (at least 5) is read, never written. */
TVEXPORT int32_t TVAPI TvGetConduitCreatorID(int32_t position, char* buffer, int32_t* size);
/* KIND_COMPONENT, KIND_APPLICATION, TVERR_NOT_FOUND or TVERR_BAD_CREATOR. */
TVEXPORT int32_t TVAPI TvGetCreatorType(const char* creator);
/* Fills one entry per registration; *size is the capacity in elements on
 * entry and always the number of registrations on return. */
TVEXPORT int32_t TVAPI TvGetCreatorIDList(CreatorListEntry* list, int32_t* size);
/* The registration's key path relative to HKEY_CURRENT_USER, for example
 * Software\Tarvenco\Quendel\Component3. Needs *size above the path's
 * length; on success *size becomes that length (without the NUL). */
TVEXPORT int32_t TVAPI TvGetCreatorRegPath(const char* creator, char* buffer, int32_t* size);

/* ---- Shared settings -----------------------------------------------------
 * Text setters remove the value for a null or empty text (then
 * TVERR_DELETE_FAILED when there was none), and refuse a text of
 * TV_VALUE_DATA_MAX characters or more with TVERR_WRITE_FAILED, nothing
 * written. Text getters as above, with TVERR_KEY_OPEN_FAILED when the key
 * does not exist. */
/* kind 0: "DirectComPort", 1: "ModemComPort"; others TVERR_BAD_PORT_KIND. */
TVEXPORT int32_t TVAPI TvSetComPort(int32_t kind, const char* text);
TVEXPORT int32_t TVAPI TvGetComPort(int32_t kind, char* buffer, int32_t* size);
TVEXPORT int32_t TVAPI TvSetBackupConduit(const char* text);
TVEXPORT int32_t TVAPI TvGetBackupConduit(char* buffer, int32_t* size);
/* "Notifier<number>", the number in decimal (any 32-bit number). */
TVEXPORT int32_t TVAPI TvSetNotifierDll(int32_t number, const char* text);
TVEXPORT int32_t TVAPI TvGetNotifierDll(int32_t number, char* buffer, int32_t* size);
/* "PCIdentifier"; reported as -1 when absent. */
TVEXPORT int32_t TVAPI TvSetPCIdentifier(int32_t value);
TVEXPORT int32_t TVAPI TvGetPCIdentifier(int32_t* result);
/* "Path" of the core key. */
TVEXPORT int32_t TVAPI TvGetCorePath(char* buffer, int32_t* size);
TVEXPORT int32_t TVAPI TvSetCorePath(const char* text);
/* "WyncrestPath" of the core key: the sync manager program. */
TVEXPORT int32_t TVAPI TvGetWyncrestExecPath(char* buffer, int32_t* size);
TVEXPORT int32_t TVAPI TvSetWyncrestExecPath(const char* text);

/* ---- Default configuration ---------------------------------------------- */

/* Writes the default configuration of a fresh installation: seven conduit
 * registrations and four desktop modules with their values, the core path
 * (the current directory), the backup conduit, notifier library 0, the sync
 * manager and tutorial programs (beside the library's own file) and the
 * desktop applications' settings.
 * mode non-zero (reset): the default registrations are removed and installed
 * anew and every default setting is written, whatever was stored.
 * mode 0 (fill-in): nothing is removed; a default registration is installed
 * only when its creator is not registered yet (an existing one keeps its
 * values), and a setting is written only where the stored one is missing,
 * empty or too long to read back (a core path only where it also names
 * nothing that exists).
 * Registrations and settings outside the defaults stay as they are. Without
 * a current directory the core path is left as it is; without the library's
 * own path the programs are stored as their bare file names.
 * The whole restore is one atomic unit: other processes see the
 * configuration before it or after it, never in between. Returns 0, also
 * when single steps are refused (an install of a registered creator); a
 * negative code only when the registry storage failed or, in a reset, a
 * default registration's key cannot be deleted (TVERR_DELETE_FAILED), and
 * then nothing has changed. */
TVEXPORT int32_t TVAPI TvRestoreWyncrestSettings(int32_t mode);

/* ---- Desktop modules -----------------------------------------------------
 * Each call names a module by creator text (TVERR_BAD_CREATOR when it is
 * malformed or not a desktop module); text getters as above, and setters
 * with the limits of the conduit setters (TV_VALUE_NAME_MAX,
 * TV_VALUE_DATA_MAX; TVERR_WRITE_FAILED, nothing written). */
TVEXPORT int32_t TVAPI UiGetCount(void);
/* As TvGetCreatorIDList; every kind is 1. */
TVEXPORT int32_t TVAPI UiGetCreatorIDList(CreatorListEntry* list, int32_t* size);
TVEXPORT int32_t TVAPI UiGetCreatorID(int32_t position, char* buffer, int32_t* size);
/* Registers a module under a new "UiModule<N>" key; TVERR_ALREADY_EXISTS
 * when it is one already, TVERR_INDEX_RANGE (nothing written) when
 * TV_LIST_MAX modules are listed. */
TVEXPORT int32_t TVAPI UiInstallCreator(const char* creator);
/* Removes one module key of the creator per call; TVERR_DELETE_FAILED,
 * nothing removed, when that key cannot be deleted. */
TVEXPORT int32_t TVAPI UiRemoveByCreatorID(const char* creator);
TVEXPORT int32_t TVAPI UiSetCreatorModule(const char* creator, const char* text);
TVEXPORT int32_t TVAPI UiGetCreatorModule(const char* creator, char* buffer, int32_t* size);
TVEXPORT int32_t TVAPI UiSetCreatorDirectory(const char* creator, const char* text);
TVEXPORT int32_t TVAPI UiGetCreatorDirectory(const char* creator, char* buffer, int32_t* size);
/* "File0". */
TVEXPORT int32_t TVAPI UiSetCreatorFile(const char* creator, const char* text);
TVEXPORT int32_t TVAPI UiGetCreatorFile(const char* creator, char* buffer, int32_t* size);
TVEXPORT int32_t TVAPI UiSetCreatorDword(const char* creator, const char* valueName,
                                         int32_t value);
TVEXPORT int32_t TVAPI UiGetCreatorDword(const char* creator, const char* valueName,
                                         int32_t* result, int32_t defaultValue);
TVEXPORT int32_t TVAPI UiSetCreatorString(const char* creator, const char* valueName,
                                          const char* text);
TVEXPORT int32_t TVAPI UiGetCreatorString(const char* creator, const char* valueName,
                                          char* buffer, int32_t* size, const char* defaultText);

/* ---- Global memory (Linux) --------------------------------------------- */
#if !defined(_WIN32)
/* Handle-based, movable allocation with the usual names. A handle is an
 * opaque token, never a pointer: a handle that did not come from
 * GlobalAlloc, or that was freed, locks to NULL and is otherwise refused. */
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

/* Returns a new handle (NULL when out of memory or bytes is 0 and no block
 * can be made). The block is always zero-filled. */
TVEXPORT TvMemHandle TVAPI GlobalAlloc(unsigned int flags, size_t bytes);
/* Returns the block's address and counts one lock; NULL for a bad handle. */
TVEXPORT void* TVAPI GlobalLock(TvMemHandle handle);
/* Releases one lock; returns non-zero while the block stays locked. */
TVEXPORT int TVAPI GlobalUnlock(TvMemHandle handle);
/* Frees the block: NULL on success, the handle itself when it is bad. */
TVEXPORT TvMemHandle TVAPI GlobalFree(TvMemHandle handle);
/* The block's size in bytes; 0 for a bad handle. */
TVEXPORT size_t TVAPI GlobalSize(TvMemHandle handle);
#endif

#ifdef __cplusplus
}
#endif

#endif /* TOLVANE_TOLVANE_H */
