#pragma once
// Where a driver's reply bytes come from: its serial line, or memory in tests and fuzzing. The
// reply readers of the controller families read through it against tick-source deadlines.
class CSerialPort;

namespace lx {

class TByteSource {
public:
    virtual ~TByteSource() = default;
    // One byte when one is queued, without waiting.
    virtual bool bReadByte(char& c) = 0;
    // Waits until a byte is queued, at most timeoutMs of the services' tick source.
    virtual void vWaitForByte(int timeoutMs) = 0;
};

// One byte before the deadline (tick-source milliseconds); false when none came.
bool bReadByteBefore(TByteSource& source, char& c, unsigned long deadline);
// Reads and drops what is queued, at most count bytes; returns how many.
int iDiscard(TByteSource& source, int count);

// One slice of a wait for a byte on a serial line, for the byte sources of the drivers: up to
// 5 ms on the port, at most timeoutMs. A clock that did not move with it (a manual tick source, a
// port that returned at once) is charged the 20 ms polling period, so every deadline is reached.
// Without a line it sleeps timeoutMs.
void vWaitForLineByte(CSerialPort* port, int timeoutMs);

} // namespace lx
