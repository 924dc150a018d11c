/* Lists an archive through the bridge: format, entry count and every entry's
 * fields, one line each. Usage: sz_list ARCHIVE [PASSWORD] */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

#include "SevenZipBridge/sevenzip_bridge.h"

/* Exits with 2 for wrong usage, 1 when the archive cannot be opened and 0 after a listing. */
int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s ARCHIVE [PASSWORD]\n", argv[0]);
        return 2;
    }
    bool passwordNeeded = false;
    char* error = NULL;
    SZArchiveHandle* h = sz_open(argv[1], argc == 3 ? argv[2] : NULL, &passwordNeeded, &error);
    if (!h) {
        /* The message may be null, and passing null for %s is undefined, hence the fallback text.
           The same holds for the format and method names below. */
        fprintf(stderr, "error: %s%s\n", error ? error : "(none)", passwordNeeded ? " (password needed)" : "");
        free(error);
        return 1;
    }
    const char* format = sz_format_name(h);
    const int32_t count = sz_entry_count(h);
    printf("format: %s\nentries: %" PRId32 "\ntree: %d\n", format ? format : "(none)", count, sz_is_tree(h));
    /* The count includes the hidden entries, so the index runs over both kinds and the printed
       numbers can have no gaps. */
    for (int32_t i = 0; i < count; ++i) {
        SZEntry e;
        /* An entry that yields no fields still gets a line, with the index of the entry it
           accompanies. */
        if (!sz_get_entry(h, (uint32_t)i, &e)) {
            int32_t target = sz_sidecar_target(h, (uint32_t)i);
            printf("%" PRId32 "\t(hidden) sidecar-of=%" PRId32 "\n", i, target);
            continue;
        }
        const char* method = sz_entry_method(h, (uint32_t)i);
        /* The mode is printed in octal after a literal 0, so a value of 420 reads as 0644. */
        printf("%" PRIu32 "\tpath=%s\tname=%s\tparent=%" PRId32 "\tsize=%" PRIu64 "\tpacked=%" PRIu64
               "\tattrib=0x%" PRIx32 "\tmode=0%" PRIo32 "\tdir=%u\tenc=%u\tmtime=%" PRId64 "\tmethod=%s\n",
               e.index, e.path, e.name, e.parent, e.size, e.packedSize, e.attrib, e.mode, e.isDir, e.isEncrypted,
               e.mtime, method ? method : "");
    }
    sz_close(h);
    return 0;
}
