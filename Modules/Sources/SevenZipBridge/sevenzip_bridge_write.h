/* Writing archives through the 7-Zip format library: a new archive, or an
 * updated copy of an existing one, from a list of operation records. */
#ifndef SEVENZIP_BRIDGE_WRITE_H
#define SEVENZIP_BRIDGE_WRITE_H

#include <stdbool.h>
#include <stdint.h>

#include "SevenZipBridge/sevenzip_bridge.h"

/* The library is built with hidden symbols; these are its interface. */
#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

/* Every file a write makes beside its destination before it is complete
 * starts with this name, so a start-up sweep can tell this program's stale
 * partial outputs (left by a killed process) from anything else. */
#define SZ_PARTIAL_OUTPUT_PREFIX ".zolvane-partial-"

typedef uint32_t SZUpdateOp;
enum {
    SZ_OP_KEEP = 0,           /* copy a source entry unchanged */
    SZ_OP_SET_PROPERTIES = 1, /* copy a source entry's data under the record's path, time and mode */
    SZ_OP_ADD_FILE = 2,       /* add the file or symbolic link at disk_path */
    SZ_OP_ADD_DATA = 3,       /* add an entry whose content is data/data_size */
    SZ_OP_ADD_DIRECTORY = 4   /* add a folder entry */
};

/* One entry of the new archive; its position in the array is its index. */
typedef struct SZUpdateItem {
    SZUpdateOp op;
    uint32_t source_index;    /* source entry for SZ_OP_KEEP and SZ_OP_SET_PROPERTIES */
    const char* archive_path; /* UTF-8, "/" separated; null gives no path */
    const char* disk_path;    /* UTF-8; file to add, or where a missing time/mode comes from */
    const void* data;         /* SZ_OP_ADD_DATA content, read in place while writing */
    uint64_t data_size;
    bool is_directory;
    int64_t mtime;              /* Unix seconds; negative: from lstat of disk_path */
    uint32_t posix_permissions; /* st_mode style; 0: from lstat of disk_path (SZ_OP_ADD_FILE) */
} SZUpdateItem;

typedef struct SZUpdateOptions {
    const char* format;  /* handler name, any ASCII case; null: "7z" */
    uint32_t level;      /* 0 to 9 */
    const char* method;  /* "lzma2", "ppmd", "deflate", ...; null: the format's default */
    int8_t solid;        /* 1 solid, 0 not solid, -1 not set */
    const char* password;       /* null or empty: no encryption */
    const char* zip_encryption; /* "AES256" or "ZipCrypto"; null: "AES256" */
    uint8_t encrypt_headers;    /* 1: 7z headers (entry names) are encrypted too */
    uint64_t dictionary_size;   /* bytes (PPMd: model memory); 0: not set */
    uint32_t word_size;         /* fast bytes (PPMd: model order); 0: not set */
    uint64_t solid_block_size;  /* bytes; 0: not set; UINT64_MAX: one block */
    uint64_t volume_size;       /* bytes per volume; 0: one output file */
} SZUpdateOptions;

/* Writes the archive at destination_path (or the volumes destination_path.001,
 * .002, ...). Returns 0 on success, 1 on failure, 2 when `progress` returned
 * false. On 1 and 2 *error_out receives a malloc'ed message for the caller to
 * free. A single output file replaces the destination only on success;
 * volume files are never overwritten, and a failure removes exactly the
 * volumes this call created. */
int32_t sz_update_archive(const char* source_path, const char* source_password, const char* destination_path,
                          const SZUpdateItem* items, uint32_t count, const SZUpdateOptions* options,
                          bool (*progress)(uint64_t completed, uint64_t total, void* context), void* context,
                          char** error_out);

/* Whether sz_update_archive_from can read through this handle. */
bool sz_can_update_from(SZArchiveHandle* source);

/* As sz_update_archive, with the kept entries read through `source`, an
 * archive of one level (not a compressed archive inside another) already
 * open: the source file is not opened and its catalogue not read again. The
 * handle stays the caller's, open, and must not be used by anyone else
 * during the call. */
int32_t sz_update_archive_from(SZArchiveHandle* source, const char* destination_path, const SZUpdateItem* items,
                               uint32_t count, const SZUpdateOptions* options,
                               bool (*progress)(uint64_t completed, uint64_t total, void* context), void* context,
                               char** error_out);

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop

#endif
