/* Extracts an archive through the bridge: everything, or the given entry
 * indices with their AppleDouble companions. Prints the result code and the
 * bridge's message. Usage: sz_extract [-p PASSWORD] ARCHIVE DEST [INDEX...] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "SevenZipBridge/sevenzip_bridge.h"

int main(int argc, char** argv) {
    const char* password = NULL;
    int arg = 1;
    if (arg + 1 < argc && strcmp(argv[arg], "-p") == 0) {
        password = argv[arg + 1];
        arg += 2;
    }
    if (argc - arg < 2) {
        fprintf(stderr, "usage: %s [-p PASSWORD] ARCHIVE DEST [INDEX...]\n", argv[0]);
        return 2;
    }
    const char* archive = argv[arg];
    const char* dest = argv[arg + 1];
    bool passwordNeeded = false;
    char* error = NULL;
    SZArchiveHandle* h = sz_open(archive, password, &passwordNeeded, &error);
    if (!h) {
        fprintf(stderr, "error: %s%s\n", error ? error : "(none)", passwordNeeded ? " (password needed)" : "");
        free(error);
        return 1;
    }
    int32_t result;
    const int count = argc - arg - 2;
    if (count == 0) {
        result = sz_extract_all(h, dest, NULL, NULL, &error);
    } else {
        uint32_t* indices = calloc((size_t)count, sizeof *indices);
        for (int i = 0; i < count; ++i) indices[i] = (uint32_t)strtoul(argv[arg + 2 + i], NULL, 10);
        result = sz_extract_entries(h, indices, (uint32_t)count, dest, NULL, NULL, &error);
        free(indices);
    }
    printf("result: %d%s%s\n", (int)result, error ? " " : "", error ? error : "");
    free(error);
    sz_close(h);
    return result == 0 ? 0 : 1;
}
