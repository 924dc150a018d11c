#pragma once
// The service object of one archive window's content, made once per window
// controller. It holds nothing yet: the content's own services arrive with
// the archive view.
#include <QObject>

namespace Zolvane {

class ArchiveContentService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};

}  // namespace Zolvane
