#include "Core/Utilities/Resources.h"

#include <QtCore/qglobal.h>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initZolvaneResources() { Q_INIT_RESOURCE(ZolvaneResources); }

namespace Zolvane {

void ensureResources() {
    static const bool done = (initZolvaneResources(), true);
    (void)done;
}

}  // namespace Zolvane
