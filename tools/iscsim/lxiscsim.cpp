// lxiscsim: ISC controllers on a pseudo-terminal, for dry runs of a station configuration.
// Prints the device path on the first line, then serves until SIGINT, SIGTERM or the end of
// standard input.
#include "sim/isc/IscPrintable.h"
#include "sim/isc/IscSimulator.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace {

// The range of --controllers and the defaults for addresses and reference switches are set in
// main, so a change there has to be repeated in this text.
const char* const kUsage =
    "Usage: lxiscsim [options]\n"
    "Simulates ISC stepper controllers (channels A and B) on one line, served on the master end\n"
    "of a new pseudo-terminal. The first line of standard output is the device path of the\n"
    "slave end; point the station's COM setting at it (LX_COM<n>=<device path>).\n"
    "Serves until SIGINT or SIGTERM, or until standard input closes (unless --no-stdin).\n"
    "\n"
    "Options:\n"
    "  --controllers N      controllers on the line, 1 to 10 (default 1)\n"
    "  --address LIST       stored network address and group of each controller, comma\n"
    "                       separated digit and letter, e.g. 1A,2A (default 1A, 2A, ...)\n"
    "  --min-speed STEPS    lowest programmed speed, steps per second (default 10)\n"
    "  --max-speed STEPS    highest programmed speed, steps per second (default 40000)\n"
    "  --max-accel STEPS    highest acceleration, steps per second squared (default 1000000)\n"
    "  --ref-a LIST         reference switch of channel A, steps from the start position, one\n"
    "                       value per controller; the last value serves the rest (default 0)\n"
    "  --ref-b LIST         the same for channel B\n"
    "  --referenced         the channels start with 'reference OK'\n"
    "  --no-completion      no completion messages when a motion ends\n"
    "  --misbehave KIND[:COUNT]\n"
    "                       misbehave on every reply, or on the next COUNT replies:\n"
    "                       silence (no reply, no echo), cut (reply without check sum and\n"
    "                       carriage return), checksum (wrong check-sum character), letters\n"
    "                       (reply starts with a wrong letter), late (first byte at once, the\n"
    "                       rest after --late-ms), completion (a completion message follows\n"
    "                       the reply at once)\n"
    "  --late-ms MS         delay of the late bytes (default 1500)\n"
    "  --trace              write every frame received and the bytes answered to stderr\n"
    "  --no-stdin           do not stop when standard input closes\n"
    "  --help               this text\n";

// Ends with status 2 for a wrong command line; failures at run time return 1 from main. std::exit
// does not destroy main's local objects, which is why this is called only before the simulator is
// created.
[[noreturn]] void vFail(const std::string& message) {
    std::fprintf(stderr, "lxiscsim: %s\nTry 'lxiscsim --help'.\n", message.c_str());
    std::exit(2);
}

// Accepts a decimal number that fills the whole text and lies within min and max, both included.
// errno is cleared first because strtol sets it on overflow but does not reset it. With "12x" end
// stops at the x and the value is refused; an empty text needs its own test, since end then
// already points at the terminating zero.
long lNumber(const std::string& option, const std::string& text, long min, long max) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < min || value > max)
        vFail("invalid value '" + text + "' for " + option + " (" + std::to_string(min) + " to " +
              std::to_string(max) + ")");
    return value;
}

// Keeps empty parts, so "1A,,2A" gives "1A", "" and "2A", and an empty text gives one empty part.
// Callers that want no parts for an absent option must test for that themselves.
std::vector<std::string> vSplit(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // Without a further comma the length is npos minus start, which substr cuts down to the
        // rest of the text.
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
            return parts;
        start = comma + 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    iscsim::TIscSimulatorConfig config;
    iscsim::TIscMisbehaviour misbehaviour;
    long controllers = 1;
    std::string addresses, refA, refB;
    bool referenced = false, trace = false, useStdin = true;

    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Steps the loop index past the value, so the loop goes on with the next option.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                vFail("option " + option + " needs a value");
            return argv[++i];
        };
        if (option == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (option == "--controllers") {
            controllers = lNumber(option, value(), 1, 10);
        } else if (option == "--address") {
            addresses = value();
        } else if (option == "--min-speed") {
            config.limits.lMinStepsPerSecond = lNumber(option, value(), 0, 10000000);
        } else if (option == "--max-speed") {
            config.limits.lMaxStepsPerSecond = lNumber(option, value(), 1, 10000000);
        } else if (option == "--max-accel") {
            config.limits.lMaxStepsPerSecond2 = lNumber(option, value(), 1, 1000000000);
        } else if (option == "--ref-a") {
            refA = value();
        } else if (option == "--ref-b") {
            refB = value();
        } else if (option == "--referenced") {
            referenced = true;
        } else if (option == "--no-completion") {
            config.bCompletionMessages = false;
        } else if (option == "--misbehave") {
            const std::string text = value();
            const std::size_t colon = text.find(':');
            // "late:3" is split into the kind "late" and the count 3. Without a colon substr takes
            // the whole text and iCount keeps the value it was created with.
            if (!iscsim::bMisbehaviourFromName(text.substr(0, colon), misbehaviour.eKind))
                vFail("unknown misbehaviour '" + text.substr(0, colon) + "'");
            if (colon != std::string::npos)
                misbehaviour.iCount = static_cast<int>(lNumber(option, text.substr(colon + 1), 1, 1000000));
        } else if (option == "--late-ms") {
            misbehaviour.iLateMs = static_cast<int>(lNumber(option, value(), 0, 600000));
        } else if (option == "--trace") {
            trace = true;
        } else if (option == "--no-stdin") {
            useStdin = false;
        } else {
            vFail("unknown option '" + option + "'");
        }
    }
    // Compared after the loop, because the two limits may come in either order or one of them may
    // keep its default.
    if (config.limits.lMinStepsPerSecond > config.limits.lMaxStepsPerSecond)
        vFail("--min-speed is above --max-speed");

    config.controllers.assign(static_cast<std::size_t>(controllers), {});
    const std::vector<std::string> addressList =
        addresses.empty() ? std::vector<std::string>{} : vSplit(addresses);
    // Fewer addresses than controllers are allowed; the remaining controllers get the default ones
    // below.
    if (addressList.size() > config.controllers.size())
        vFail("--address names more controllers than --controllers gives");
    // An absent option counts as "0", so the list holds at least one value, which the size() - 1
    // below relies on. An empty element, as in "5,,7", is refused by lNumber.
    const auto switches = [](const char* option, const std::string& text) {
        std::vector<long> values;
        for (const std::string& v : text.empty() ? std::vector<std::string>{"0"} : vSplit(text))
            values.push_back(lNumber(option, v, -2147483647L, 2147483647L));
        return values;
    };
    const std::vector<long> refAList = switches("--ref-a", refA);
    const std::vector<long> refBList = switches("--ref-b", refB);
    for (std::size_t i = 0; i < config.controllers.size(); ++i) {
        iscsim::TIscControllerConfig& c = config.controllers[i];
        // The address is a single digit: controllers one to nine get 1 to 9 and the tenth gets 0,
        // so ten default addresses all differ.
        c.iAddress = static_cast<int>((i + 1) % 10);
        c.cGroup = 'A';
        if (i < addressList.size()) {
            const std::string& a = addressList[i];
            // The length is tested first, so an empty element is refused before its characters are
            // looked at.
            if (a.size() != 2 || a[0] < '0' || a[0] > '9' || a[1] < 'A' || a[1] > 'Z')
                vFail("invalid address '" + a + "' (a digit and a capital letter, e.g. 3B)");
            c.iAddress = a[0] - '0';
            c.cGroup = a[1];
        }
        // The last value serves the remaining controllers: "--ref-a 100,200" with four controllers
        // gives 100, 200, 200 and 200. Values beyond the number of controllers are not used.
        c.a.lReferenceSwitch = refAList[std::min(i, refAList.size() - 1)];
        c.b.lReferenceSwitch = refBList[std::min(i, refBList.size() - 1)];
        c.a.bReferenced = c.b.bReferenced = referenced;
    }
    if (trace) {
        // The trace goes to standard error, which leaves standard output to the device path.
        config.onFrame = [](const iscsim::TIscReceivedFrame& frame) {
            std::fprintf(
                stderr, "%.3f in: %s%s out: %s\n", frame.dTime, iscsim::sPrintable(frame.sFrame).c_str(),
                frame.bCheckSumOk ? "" : " (check sum wrong)", iscsim::sPrintable(frame.sReply).c_str());
        };
    }

    // SIGINT and SIGTERM are taken through a descriptor, so no thread is interrupted by them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Has to come before signalfd is of use: a signal that is not blocked would still end the
    // process by default. Threads started later inherit the mask, so it is also set before the
    // simulator starts.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("lxiscsim: signalfd");
        return 1;
    }

    iscsim::TIscSimulator simulator(config);
    try {
        simulator.vStart();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lxiscsim: %s\n", e.what());
        return 1;
    }
    // Set before the path is printed, so that a client waiting for that line meets the
    // misbehaviour from its first request.
    simulator.vSetMisbehaviour(misbehaviour);
    std::printf("%s\n", simulator.sDeviceName().c_str());
    // Standard output is fully buffered when it is a pipe; without the flush a program waiting
    // there for the path would not receive it while the simulator serves.
    std::fflush(stdout);

    for (;;) {
        // The signal descriptor comes first, so that a count of 1 leaves out standard input under
        // --no-stdin.
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, useStdin ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // The signal is not read from the descriptor, as its arrival alone ends the loop.
        if (fds[0].revents & POLLIN)
            break;
        // A closed pipe may report POLLHUP without POLLIN, so the error flags lead to the read as
        // well, and its result decides.
        if (useStdin && (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
            char buffer[256];
            // What arrives is dropped, but it has to be read: otherwise poll would return at once
            // again and the loop would spin.
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0)
                break; // standard input closed
        }
    }
    simulator.vStop();
    close(signalFd);
    return 0;
}
