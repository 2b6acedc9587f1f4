// setinfo: builds a motor set from its file and lists its axes with their limits, without moving
// anything. An example of a program of its own on the installed motor package.
#include "Drovan/DrovanPackage.h"
#include "Drovan/core/GonioMotorControl.h"
#include "Drovan/core/Mechanic.h"
#include "services/LxIniFile.h"
#include "services/lxexception.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: setinfo MOTORSETFILE\n");
        return 2;
    }
    Drovan::Initialize();
    int status = 0;
    try {
        LxStdIniFile ini(argv[1]);
        TGonioMotorControl set;
        set.openMotoren(ini);
        for (int i = 0; i < set.iGetNumber(); ++i) {
            TMotor* axis = set.GetMotor(i);
            if (!axis)
                continue;
            std::string name;
            std::string unit;
            axis->vGetName(name);
            axis->vGetUnit(unit);
            std::printf("%d %s %s %s %g %g\n", i, name.c_str(), axis->cpGetClassName(), unit.c_str(),
                        axis->GetMinToMove(), axis->GetMaxToMove());
        }
    } catch (unsigned long) {
        std::fprintf(stderr, "setinfo: %s\n", lx::errorReport().c_str());
        lx::deleteError();
        status = 1;
    }
    Drovan::Finalize();
    return status;
}
