/* Plain C functions over the 7-Zip format library.
 *
 * Only UTF-8 strings, fixed-width integers, plain records and an opaque handle
 * cross this boundary, so callers need no 7-Zip type. Every function accepts a
 * null handle and then does nothing and returns its "nothing" value (null,
 * false or -1). Strings returned by the query functions belong to the handle
 * and stay valid until sz_close; error messages returned through a char**
 * out-parameter are heap copies the caller frees with free(). */
#ifndef SEVENZIP_BRIDGE_H
#define SEVENZIP_BRIDGE_H

#include <stdbool.h>
#include <stdint.h>

/* The library is built with hidden symbols; these are its interface. */
#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SZArchiveHandle SZArchiveHandle;

/* One listed entry, filled by sz_get_entry. */
typedef struct SZEntry {
    uint32_t index;      /* index in the innermost archive */
    const char* path;    /* override, else stored path, else default name; handle-owned */
    const char* name;    /* last path component; handle-owned */
    int32_t parent;      /* parent index in tree archives, else -1 */
    uint64_t size;       /* unpacked size, 0 when not reported */
    uint64_t packedSize; /* packed size, 0 when not reported */
    uint32_t attrib;     /* the library's attribute word, 0 when not reported */
    uint32_t mode;       /* POSIX type and permission bits, 0 when none */
    uint8_t isDir;
    uint8_t isEncrypted;
    uint8_t isAltStream; /* always 0: alternate streams are never returned */
    int64_t mtime;       /* Unix seconds, -1 when not reported */
} SZEntry;

/* Opens the archive at `path` (UTF-8), probing every registered format,
 * following volume sets and descending into a main inner archive. On failure
 * returns null, sets *passwordNeeded when the library asked for a password and
 * stores a message in *error (both out-parameters may be null). */
SZArchiveHandle* sz_open(const char* path, const char* password, bool* passwordNeeded, char** error);

/* Answers true once the caller wants the work stopped; called on the working
 * thread, so it must be thread-safe and quick. */
typedef bool (*SZCancelFunc)(void* context);

/* As sz_open; while the library reads, its open callbacks ask `isCancelled`
 * (may be null) and answer abort once it says so: then returns null with
 * *cancelled set (may be null) and the message "Cancelled". */
SZArchiveHandle* sz_open_cancellable(const char* path, const char* password, bool* passwordNeeded, bool* cancelled,
                                     char** error, SZCancelFunc isCancelled, void* cancelContext);
void sz_close(SZArchiveHandle* handle);
/* Lets the library's objects for the archive go (for a zip, its catalogue of
 * every entry, which is larger than the listing made from it), keeping what
 * the handle has handed out: strings stay valid until sz_close, and the entry
 * count, format name and path overrides stay. The next call that needs the
 * library opens the file again (with the handle's password), and answers its
 * "nothing" value, or fails, when the file no longer opens with as many
 * entries. */
void sz_release_archive(SZArchiveHandle* handle);
void sz_set_password(SZArchiveHandle* handle, const char* password);

int32_t sz_entry_count(SZArchiveHandle* handle);
bool sz_get_entry(SZArchiveHandle* handle, uint32_t index, SZEntry* entry);
const char* sz_entry_path(SZArchiveHandle* handle, uint32_t index);
void sz_set_entry_path(SZArchiveHandle* handle, uint32_t index, const char* path);
const char* sz_entry_method(SZArchiveHandle* handle, uint32_t index);
int32_t sz_sidecar_target(SZArchiveHandle* handle, uint32_t index);

bool sz_has_undecoded_paths(SZArchiveHandle* handle);
bool sz_has_non_ascii_paths(SZArchiveHandle* handle);
bool sz_entry_declares_utf8(SZArchiveHandle* handle, uint32_t index);

const char* sz_format_name(SZArchiveHandle* handle);
bool sz_is_tree(SZArchiveHandle* handle);
const char* sz_version(void);

/* Whether an entry's mode (SZEntry.mode) names a character or block device, a
 * FIFO or a socket. Extraction never writes such an entry, nor a file in its
 * place, and that is no failure. */
static inline bool sz_mode_is_special(uint32_t mode) {
    const uint32_t type = mode & 0170000u;
    return type == 0020000u || type == 0060000u || type == 0010000u || type == 0140000u;
}

/* Extraction into a folder (UTF-8 path, created when missing). Nothing is
 * written outside it or through a symbolic link; devices, FIFOs and sockets
 * are skipped (see sz_mode_is_special). Result codes:
 *   0  everything extracted
 *   2  cancelled (the progress function answered false, or the library stopped)
 *   3  wrong password ("Wrong password")
 *   4  an entry needs a password and none was set ("Password required")
 *  -1  any other failure (message in *error)
 * The progress function gets the library's completed and total amounts and
 * answers false to cancel. */
typedef bool (*SZProgressFunc)(uint64_t completed, uint64_t total, void* context);

/* One entry only, without its AppleDouble companions. */
int32_t sz_extract_entry(SZArchiveHandle* handle, uint32_t index, const char* destination, char** error);
/* The given entries with the AppleDouble companions that describe them. */
int32_t sz_extract_entries(SZArchiveHandle* handle, const uint32_t* indices, uint32_t count, const char* destination,
                           SZProgressFunc progress, void* progressContext, char** error);
int32_t sz_extract_all(SZArchiveHandle* handle, const char* destination, SZProgressFunc progress,
                       void* progressContext, char** error);

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop

#endif
