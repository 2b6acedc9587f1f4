// isc_axis_process CONFIGFILE MOTORID TARGET...: one process driving one ISC axis. It configures
// the axis, writes "ready", waits for a line on standard input, then moves to each target in turn,
// waits until the channel stands and checks the controller's position counter against the target.
// Exits 0 when every move ended where it was sent, 1 otherwise (the reason on standard error).
#include "Drovan/isc/IscMotor.h"
#include "Drovan/isc/Iscnet.h"
#include "services/LxTime.h"
#include "services/lxexception.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: isc_axis_process CONFIGFILE MOTORID TARGET...\n");
        return 2;
    }
    TIscMotor axis;
    try {
        axis.InitInstance(argv[1], std::atoi(argv[2]));
        TIscNetDriver& driver = *axis.pGetDriver();
        const bool channelB = driver.iGetDevice() == 2;
        std::cout << "ready" << std::endl;
        std::string go;
        std::getline(std::cin, go);
        for (int i = 3; i < argc; ++i) {
            const double target = std::atof(argv[i]);
            if (axis.MoveTo(target) != 0) {
                std::fprintf(stderr, "MoveTo(%g) refused\n", target);
                return 1;
            }
            while (axis.IsMotorOn())
                SleepMS(5);
            driver.GetStatusFlag();
            const long counter = channelB ? driver.GetPosB() : driver.GetPosA();
            const long expected = std::lround(target * driver.dGetTranslation());
            if (counter != expected) {
                std::fprintf(stderr, "after MoveTo(%g): counter %ld, expected %ld\n", target, counter,
                             expected);
                return 1;
            }
        }
        std::cout << (channelB ? "B " : "A ") << (channelB ? driver.GetPosB() : driver.GetPosA())
                  << std::endl;
        return 0;
    } catch (unsigned long code) {
        std::fprintf(stderr, "error 0x%lx: %s\n", code, lx::errorReport().c_str());
        return 1;
    }
}
