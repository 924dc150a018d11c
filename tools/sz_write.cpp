// Writes an archive through the bridge, for trying settings by hand.
//
// Usage: sz_write [options] DESTINATION ITEM...
// Options: -t FORMAT  -x LEVEL  -m METHOD  -s SOLID(-1|0|1)  -p PASSWORD
//          -e ZIPENCRYPTION  -H (encrypt headers)  -d DICTBYTES  -w WORD
//          -b BLOCKBYTES (max = one block)  -v VOLUMEBYTES
//          -S SOURCE [-P SOURCEPASSWORD]  -q (no progress)
// Items:   file:ARCHIVEPATH=DISKPATH   tree:DISKFOLDER (its contents, paths
//          relative to the folder)   dir:ARCHIVEPATH[=DISKPATH]
//          data:ARCHIVEPATH=TEXT   keep:INDEX   move:INDEX=ARCHIVEPATH
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "SevenZipBridge/sevenzip_bridge_write.h"

namespace fs = std::filesystem;

namespace {

// A deque leaves its existing elements in place when it grows at the end. A vector would move
// them, and short strings stored inside the string object would then leave the records with
// dangling pointers.
std::deque<std::string> texts;  // keeps every string the records point to

// Stores the text for the rest of the run and returns a pointer that a record can hold.
const char* keep(std::string text) {
    texts.push_back(std::move(text));
    return texts.back().c_str();
}

// Starts a record with every field zero or null, except the two where zero could be taken for a
// real value: entry 0 and time 0. Callers fill in only what their operation needs.
SZUpdateItem record(SZUpdateOp op) {
    SZUpdateItem item{};
    item.op = op;
    item.source_index = UINT32_MAX;
    item.mtime = -1;
    return item;
}

// Adds everything below the root but not the root itself, with archive paths relative to it: for
// the root a, the file a/b/c.txt becomes b/c.txt.
void addTree(const fs::path& root, std::vector<SZUpdateItem>& items) {
    std::vector<fs::path> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        entries.push_back(it->path());
    // Directory iteration has no guaranteed order. Sorting makes the result repeatable and puts a
    // folder before its contents, since a path sorts before its own extensions.
    std::sort(entries.begin(), entries.end());
    for (const fs::path& p : entries) {
        // Looks at the link itself, so a symbolic link to a folder is added as a file record. This
        // matches the iterator, which by default does not descend into such links.
        const bool isDir = fs::is_directory(fs::symlink_status(p));
        SZUpdateItem item = record(isDir ? SZ_OP_ADD_DIRECTORY : SZ_OP_ADD_FILE);
        item.archive_path = keep(p.lexically_relative(root).string());
        item.disk_path = keep(p.string());
        item.is_directory = isDir;
        items.push_back(item);
    }
}

// The carriage return goes back to the start of the line, so each report overwrites the one
// before.
bool showProgress(uint64_t completed, uint64_t total, void*) {
    fprintf(stderr, "\r%" PRIu64 " / %" PRIu64, completed, total);
    return true;
}

// Returns the exit code as well, so that main() can print the help and leave in one statement.
int usage(const char* self) {
    fprintf(stderr, "usage: %s [-t fmt] [-x level] [-m method] [-s -1|0|1] [-p pw] [-e enc] [-H] [-d dict] "
                    "[-w word] [-b block|max] [-v volume] [-S source [-P pw]] [-q] DEST ITEM...\n", self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    SZUpdateOptions o{};
    // These two defaults are set because the zero left by the braces is itself a value that -x or
    // -s can be given.
    o.level = 5;
    o.solid = -1;
    const char* source = nullptr;
    const char* sourcePassword = nullptr;
    bool quiet = false;
    int i = 1;
    // Options are exactly a dash and one character, and the first argument of any other shape ends
    // them. That argument is the destination.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] && !argv[i][2]; ++i) {
        const char flag = argv[i][1];
        if (flag == 'H') { o.encrypt_headers = 1; continue; }
        if (flag == 'q') { quiet = true; continue; }
        // The flags handled above take no value; from here on the next argument is consumed
        // whatever it looks like, which is how -s accepts -1.
        if (i + 1 >= argc) return usage(argv[0]);
        const char* value = argv[++i];
        switch (flag) {
            case 't': o.format = value; break;
            case 'x': o.level = static_cast<uint32_t>(strtoul(value, nullptr, 10)); break;
            case 'm': o.method = value; break;
            case 's': o.solid = static_cast<int8_t>(atoi(value)); break;
            case 'p': o.password = value; break;
            case 'e': o.zip_encryption = value; break;
            case 'd': o.dictionary_size = strtoull(value, nullptr, 10); break;
            case 'w': o.word_size = static_cast<uint32_t>(strtoul(value, nullptr, 10)); break;
            case 'b': o.solid_block_size = strcmp(value, "max") == 0 ? UINT64_MAX : strtoull(value, nullptr, 10); break;
            case 'v': o.volume_size = strtoull(value, nullptr, 10); break;
            case 'S': source = value; break;
            case 'P': sourcePassword = value; break;
            default: return usage(argv[0]);
        }
    }
    if (i >= argc) return usage(argv[0]);
    const char* destination = argv[i++];

    std::vector<SZUpdateItem> items;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t colon = arg.find(':');
        if (colon == std::string::npos) return usage(argv[0]);
        const std::string kind = arg.substr(0, colon);
        const std::string rest = arg.substr(colon + 1);
        // Only the first colon and the first equals sign split an item, so later ones stay in the
        // text: data:a.txt=x=y:z stores x=y:z under a.txt.
        const size_t eq = rest.find('=');
        // Without an equals sign, eq is npos and left is the whole rest, which is what keep:INDEX
        // and a plain dir: item rely on.
        const std::string left = rest.substr(0, eq);
        const std::string right = eq == std::string::npos ? std::string() : rest.substr(eq + 1);
        if (kind == "tree") {
            // Takes the unsplit rest, so a folder name may contain an equals sign.
            addTree(rest, items);
        } else if (kind == "file") {
            SZUpdateItem item = record(SZ_OP_ADD_FILE);
            item.archive_path = keep(left);
            item.disk_path = keep(right);
            items.push_back(item);
        } else if (kind == "dir") {
            SZUpdateItem item = record(SZ_OP_ADD_DIRECTORY);
            item.archive_path = keep(left);
            // A folder with no counterpart on disk has no permissions to take over, so it gets
            // explicit ones: 0755 with the directory type bit 040000.
            if (eq != std::string::npos) item.disk_path = keep(right);
            else item.posix_permissions = 040755;
            item.is_directory = true;
            items.push_back(item);
        } else if (kind == "data") {
            SZUpdateItem item = record(SZ_OP_ADD_DATA);
            item.archive_path = keep(left);
            const char* bytes = keep(right);
            item.data = bytes;
            // The length of the text without its terminating zero. An empty text gives 0.
            item.data_size = right.size();
            // Data has no file on disk behind it either, so the mode is spelled out: 0644 with the
            // regular file type bit 0100000.
            item.posix_permissions = 0100644;
            items.push_back(item);
        } else if (kind == "keep" || kind == "move") {
            SZUpdateItem item = record(kind == "keep" ? SZ_OP_KEEP : SZ_OP_SET_PROPERTIES);
            // Both operations refer to an entry by its index, but only move also sets a path; for
            // keep it stays null.
            item.source_index = static_cast<uint32_t>(strtoul(left.c_str(), nullptr, 10));
            if (kind == "move") item.archive_path = keep(right);
            items.push_back(item);
        } else {
            return usage(argv[0]);
        }
    }

    char* error = nullptr;
    // By now the list no longer grows, so its data pointer is stable, and the strings in the
    // records live in texts or argv until the call returns.
    const int32_t result = sz_update_archive(source, sourcePassword, destination, items.data(),
                                             static_cast<uint32_t>(items.size()), &o,
                                             quiet ? nullptr : showProgress, nullptr, &error);
    // Ends the progress line, so that an error message starts on a line of its own.
    if (!quiet) fputc('\n', stderr);
    if (result != 0) fprintf(stderr, "error %d: %s\n", result, error ? error : "(none)");
    free(error);
    return result;
}
