#pragma once

namespace Zolvane {

// Registers the application's compiled-in resources (":/Localizable.json",
// ":/icons/...", ":/AppIcon.svg"). The resource object sits in a static
// library, whose unreferenced static initialiser the linker would drop, so
// every reader calls this first; it is cheap after the first call.
void ensureResources();

}  // namespace Zolvane
