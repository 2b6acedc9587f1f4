/*
 * Forwards the package's two entry points to the counted unit hooks.
 */
#include "Drovan/DrovanPackage.h"

namespace Drovan {

void Initialize() {
    vStartUnits();
}

void Finalize() {
    vStopUnits();
}

} // namespace Drovan
