#pragma once
// What an archive asks of its owner while it opens and extracts. Every
// callback arrives on the thread that made the call into the archive.
#include <cstdint>

namespace XAD {

class Archive;

class Delegate {
public:
    virtual ~Delegate() = default;
    // The archive needs a password to go on; answer by calling
    // `archive.setPassword(...)`, or do nothing to go on without one.
    virtual void archiveNeedsPassword(Archive& archive) { (void)archive; }
    // Asked before every block read from the archive file, on any thread the
    // archive is used on; true makes that read fail, and the call ends with
    // BreakError without reading further.
    virtual bool archiveReadingShouldStop() { return false; }
    // Asked after every block written; true stops the extraction (BreakError).
    virtual bool archiveExtractionShouldStop(Archive& archive)
    {
        (void)archive;
        return false;
    }
    // An archive opened for one pass met a name of unknown encoding after
    // names were written: every entry is listed now; settle the encoding
    // (`archive.setNameEncoding(...)`) before its names are used.
    virtual void archiveNeedsNameEncoding(Archive& archive) { (void)archive; }
    // Bytes of entry `index` written so far, and that entry's size.
    virtual void extractionProgressForEntry(Archive& archive, int index, int64_t bytes, int64_t of)
    {
        (void)archive, (void)index, (void)bytes, (void)of;
    }
    // Bytes of the whole archive written so far during `extractTo`, and the
    // sum of all entry sizes; while an archive opened for one pass is not yet
    // listed in full, the bytes of the file read so far and its size.
    virtual void extractionProgressBytes(Archive& archive, int64_t bytes, int64_t of)
    {
        (void)archive, (void)bytes, (void)of;
    }
};

}  // namespace XAD
