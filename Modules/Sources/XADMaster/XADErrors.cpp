/*
 * Turns each numeric error code of this layer into a fixed English sentence, which carries no file
 * name or other detail of the failure.
 */
#include "XADMaster/XADErrors.h"

namespace XAD {

// The parameter is a plain int32_t, not an ErrorCode, so a number outside the enum can be passed
// and still gets a text.
std::string describeError(int32_t code)
{
    switch (code) {
    case NoError: return "No error";
    case UnknownError: return "Unknown error";
    case InputError: return "The archive could not be read";
    case OutputError: return "The file could not be written";
    case BadParametersError: return "Invalid request";
    case OutOfMemoryError: return "Out of memory";
    case IllegalDataError: return "The archive's data is damaged";
    case NotSupportedError: return "The archive uses a method that is not supported";
    case BreakError: return "The operation was stopped";
    case ChecksumError: return "The data does not match its checksum";
    case UnknownFormatError: return "The file is not an archive in a known format";
    case OpenFileError: return "The archive file could not be opened";
    case UnsafeEntryError: return "The entry would be written outside the destination folder";
    case SpecialEntryError: return "The entry is a device or other special file, which is not extracted";
    case ShortDataError: return "The entry's data ended early; a part of the archive may be missing";
    case PasswordError: return "A password is missing or wrong";
    case UnsupportedEncryptionError: return "The archive is encrypted in a way that cannot be decrypted here";
    case DecrunchError: return "The data could not be decompressed";
    // Catches numbers outside the table, such as 18 or -1. They get the same words as code 1, so
    // the text alone does not tell the two apart.
    default: return "Unknown error";
    }
}

}  // namespace XAD
