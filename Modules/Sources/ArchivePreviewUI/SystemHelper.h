#pragma once
// The preview's own formatting: byte counts and modification dates for the
// outline's columns, and the icons of its name column. Independent of the
// application's formatting helper; usable from any thread (the formatters
// are guarded by one mutex).
#include <QIcon>
#include <QString>

#include <chrono>
#include <map>
#include <cstdint>
#include <memory>
#include <mutex>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Locale;
class TimeZone;
U_NAMESPACE_END

namespace ArchivePreviewUI {

class SystemHelper {
public:
    using Date = std::chrono::system_clock::time_point;

    // The user's locale and the system's time zone.
    static SystemHelper& shared();
    SystemHelper(const icu::Locale& locale, const icu::TimeZone& zone);
    ~SystemHelper();
    SystemHelper(const SystemHelper&) = delete;
    SystemHelper& operator=(const SystemHelper&) = delete;

    // Empty for 0 or less; "1 bytes", "2 KB", "1,000 KB", "1.2 GB": whole
    // numbers up to MB, at most one decimal above, ties to the even digit.
    QString format(std::int64_t bytes) const;
    // Today or yesterday: "<relative phrase>, <short time>"; any other day:
    // medium date and short time.
    QString formatDate(Date date) const;
    QString formatDate(Date date, Date now) const;

    // The icon of the file type the name's extension stands for; a generic
    // document icon without one. Cached per extension.
    QIcon iconForFileName(const QString& fileName) const;
    QIcon folderIcon() const;

private:
    struct Formatters;
    mutable std::mutex lock_;
    std::unique_ptr<Formatters> f_;
    mutable std::mutex iconLock_;
    mutable std::map<QString, QIcon> iconsByExtension_;
};

}  // namespace ArchivePreviewUI
