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
 * Linux the hive file, shared safely between processes). */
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
