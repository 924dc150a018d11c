#pragma once
// The layer's own error codes. Callers rely on a few of them by number: 15
// means a password is missing or wrong, and a failure with one of
// {1, 2, 6, 7, 9, 17} may be a wrong password when the archive is encrypted.
// Encryption this layer cannot decrypt has a code outside both sets, so a
// caller never asks the user for a password that could not help.
#include <cstdint>
#include <string>

namespace XAD {

enum ErrorCode : int32_t {
    NoError = 0,
    UnknownError = 1,            // may be a wrong password
    InputError = 2,              // reading the archive failed; may be a wrong password
    OutputError = 3,             // writing to disk failed
    BadParametersError = 4,      // no such entry, or an unusable target
    OutOfMemoryError = 5,
    IllegalDataError = 6,        // damaged data; may be a wrong password
    NotSupportedError = 7,       // a compression method this layer lacks; may be a wrong password
    BreakError = 8,              // stopped by the delegate
    ChecksumError = 9,           // the data's checksum does not match; may be a wrong password
    UnknownFormatError = 10,     // not an archive this layer reads
    OpenFileError = 11,          // the archive file cannot be opened
    UnsafeEntryError = 12,       // the entry would write outside its destination
    SpecialEntryError = 13,      // devices, FIFOs and sockets are never written
    ShortDataError = 14,         // the data ended early: a volume may be missing
    PasswordError = 15,          // a password is missing or wrong
    UnsupportedEncryptionError = 16,  // encrypted in a way this layer cannot decrypt
    DecrunchError = 17,          // decompression failed; may be a wrong password
};

// A plain-English description of a code; "Unknown error" for codes not in the table.
std::string describeError(int32_t code);

}  // namespace XAD
