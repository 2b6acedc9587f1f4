#include "tools/sim/SimFamilies.h"

#include "tools/sim/ecostep/EcostepFamily.h"
#include "tools/sim/isc/IscFamily.h"
#include "tools/sim/isel/IselFamily.h"
#include "tools/sim/pase/PaseFamily.h"

namespace lxsim {

std::span<const Family> families() {
    // A family joins the program with its entry here, in the order of the help.
    static const Family table[] = {
        iscFamily(),
        iselFamily(),
        ecostepFamily(),
        paseFamily(),
    };
    return table;
}

} // namespace lxsim
