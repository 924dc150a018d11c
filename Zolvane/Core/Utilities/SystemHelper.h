#pragma once
// Formatting for the archive table and the status bar: sizes in 1000-based
// units, dates relative to today, file icons and permission strings. One
// shared instance with its ICU formatters made once; GUI thread only.
#include <QIcon>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

namespace Zolvane {

class SystemHelper {
public:
    using Date = std::chrono::system_clock::time_point;

    static SystemHelper& shared();
    SystemHelper();
    ~SystemHelper();
    SystemHelper(const SystemHelper&) = delete;
    SystemHelper& operator=(const SystemHelper&) = delete;

    // "0 bytes", "1 KB", "1.5 GB": whole numbers up to MB, one decimal at most
    // above, half to even; empty for a negative count.
    QString format(std::int64_t bytes) const;
    // Today or yesterday: "<relative phrase>, <short time>"; any other day:
    // medium date and short time.
    QString formatDate(Date date) const;
    QString formatDate(Date date, Date now) const;
    // The file icon for an extension (no dot); see Icons::forFileExtension.
    QIcon icon(const QString& fileExtension) const;
    // "drwxr-xr-x": the type letter and nine permission letters.
    static QString formatPosixPermissions(std::int64_t mode);

private:
    struct Formatters;
    std::unique_ptr<Formatters> f_;
};

}  // namespace Zolvane
