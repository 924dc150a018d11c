#pragma once
// A newer version found on the download site and the address of its package.
#include <QString>
#include <QUrl>

namespace Zolvane {

struct UpdateInfo {
    // As captured from the page: ASCII digits and dots.
    QString version;
    // Absolute address of the package.
    QUrl downloadURL;

    bool operator==(const UpdateInfo&) const = default;
};

}  // namespace Zolvane
