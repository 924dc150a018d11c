#include "XADMaster/XADArchiveParser.h"

#include "XADMaster/ArchiveInput.h"
#include "XADMaster/XADErrors.h"

#include <archive_entry.h>

namespace XAD {

std::unique_ptr<ArchiveParser> ArchiveParser::archiveParserForPath(const std::filesystem::path& path, int32_t* error)
{
    detail::Utf8Locale utf8;
    int32_t dummy = 0;
    if (!error)
        error = &dummy;
    *error = NoError;
    std::string detail;
    struct archive* a = detail::openRead(detail::findVolumes(path), nullptr, nullptr, error, &detail);
    if (!a)
        return nullptr;
    struct archive_entry* e = nullptr;
    const int r = archive_read_next_header(a, &e);
    // A recognised format whose first header cannot be read (for example an
    // encrypted one) still counts: opening then tells why.
    const int base = archive_format(a) & ARCHIVE_FORMAT_BASE_MASK;
    std::unique_ptr<ArchiveParser> parser;
    if (base != 0 && base != ARCHIVE_FORMAT_EMPTY && (r >= ARCHIVE_WARN || r == ARCHIVE_EOF || r == ARCHIVE_FATAL))
        parser.reset(new ArchiveParser(detail::formatDisplayName(a)));
    else
        *error = UnknownFormatError;
    archive_read_free(a);
    return parser;
}

}  // namespace XAD
