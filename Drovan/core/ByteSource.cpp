#include "Drovan/core/ByteSource.h"

#include "services/LxTime.h"

namespace lx {

bool bReadByteBefore(TByteSource& source, char& c, unsigned long deadline) {
    for (;;) {
        if (source.bReadByte(c))
            return true;
        const unsigned long now = lx::timeGetTime();
        if (now >= deadline)
            return false;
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

} // namespace lx
