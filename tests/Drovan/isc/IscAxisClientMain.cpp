// One driver on one channel of a simulated controller, in a process of its own: status,
// positions and current changes in a loop. Exit code 0 when every exchange succeeded.
#include "Drovan/isc/Iscnet.h"
#include "platform/SerialDevice.h"
#include "services/lxexception.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: isc_axis_client DEVICE KEYFILE CHANNEL COUNT\n");
        return 2;
    }
    plat::setSerialDevicePath(1, argv[1]);
    const int channel = std::atoi(argv[3]);
    const int count = std::atoi(argv[4]);
    try {
        TIscNetDriver driver;
        driver.InitInstance(argv[2], 1);
        driver.vSetDevice(channel);
        driver.Init();
        for (int i = 0; i < count; ++i) {
            if (driver.GetStatusFlag() < 0)
                return 1;
            channel == 2 ? driver.GetPosB() : driver.GetPosA();
            const int level = 3 + i % 2;
            if ((channel == 2 ? driver.SetCurrentB(level) : driver.SetCurrentA(level)) != 0)
                return 1;
        }
    } catch (unsigned long) {
        std::fprintf(stderr, "%s\n", lx::errorReport().c_str());
        return 1;
    }
    return 0;
}
