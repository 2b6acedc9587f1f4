// isc_line_client DEVICE LOCKFILE CHANNEL ROUNDS: one process driving one channel of a simulated
// ISC controller; each exchange runs under an exclusive lock on LOCKFILE, as a driver's does.
#include "sim/isc/IscCheckSum.h"
#include "sim/isc/IscPrintable.h"
#include "tests/sim/isc/IscLineClient.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: isc_line_client DEVICE LOCKFILE CHANNEL ROUNDS\n");
        return 2;
    }
    iscsim_test::TIscLineClient line(argv[1]);
    const int lock = open(argv[2], O_RDWR | O_CLOEXEC);
    if (!line.isOpen() || lock < 0)
        return 3;
    const std::string channel = argv[3];
    const int rounds = std::atoi(argv[4]);
    for (int i = 0; i < rounds; ++i) {
        for (const std::string& text :
             {"I" + channel + "1", "F" + channel + std::to_string(i), std::string("!F")}) {
            flock(lock, LOCK_EX);
            line.sReadQuiet(0); // discard what is pending
            const std::string reply = line.sExchange(text, 1000);
            flock(lock, LOCK_UN);
            const bool ack = reply.size() >= 3 && reply.back() == '\r' && reply[0] != '?';
            if (!ack) {
                std::fprintf(stderr, "%s -> %s\n", text.c_str(), iscsim::printable(reply).c_str());
                return 1;
            }
        }
    }
    return 0;
}
