#include "Interfac/pci/PlxDoorbellLatch.h"

namespace plx {

DoorbellLatch::Signal DoorbellLatch::onInterrupt(unsigned long doorbell, unsigned long mailbox2) {
    if (mailbox2 != 0) {
        length_.store(mailbox2);
        return Signal::Mailbox;
    }
    if (doorbell == 0)
        return Signal::None;
    unsigned long none = 0;
    if (doorbell_.compare_exchange_strong(none, doorbell))
        return Signal::Doorbell;
    doorbell_.store(0);
    return Signal::None;
}

} // namespace plx
