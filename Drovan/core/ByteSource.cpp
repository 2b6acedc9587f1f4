/*
 * Reads reply bytes against absolute tick deadlines. The reader asks its source first and waits
 * only while time is left, so a byte already queued is returned even after the deadline.
 */
#include "Drovan/core/ByteSource.h"

#include "Interfac/serial/CSerialPort.h"
#include "services/LxTime.h"

#include <algorithm>

namespace lx {

bool bReadByteBefore(TByteSource& source, char& c, unsigned long deadline) {
    for (;;) {
        if (source.bReadByte(c))
            return true;
        const unsigned long now = lx::timeGetTime();
        if (now >= deadline)
            return false;
        // The deadline is later than now at this point, so the unsigned subtraction cannot wrap.
        source.vWaitForByte(static_cast<int>(deadline - now));
    }
}

int iDiscard(TByteSource& source, int count) {
    int dropped = 0;
    char c;
    while (dropped < count && source.bReadByte(c))
        ++dropped;
    return dropped;
}

void vWaitForLineByte(CSerialPort* port, int timeoutMs) {
    constexpr int kSliceMs = 5;
    constexpr int kPollMs = 20;
    if (!port) {
        SleepMS(timeoutMs);
        return;
    }
    const unsigned long start = lx::timeGetTime();
    if (port->WaitForData(1, std::min(timeoutMs, kSliceMs)) > 0)
        return;
    if (lx::timeGetTime() == start)
        SleepMS(std::min(timeoutMs, kPollMs));
}

} // namespace lx
