/*
 * Forwards byte and word accesses to the platform backend, fetched again on each call; outport
 * keeps the low 16 bits, so 0x12345 goes out as 0x2345.
 */
#include "Interfac/lpt/PortIO.h"

#include "platform/PortAccess.h"

unsigned char inportb(int port) {
    return plat::portBackend().in8(static_cast<unsigned>(port));
}

void outportb(int port, unsigned char value) {
    plat::portBackend().out8(static_cast<unsigned>(port), value);
}

unsigned short inport(int port) {
    return plat::portBackend().in16(static_cast<unsigned>(port));
}

void outport(int port, int value) {
    plat::portBackend().out16(static_cast<unsigned>(port), static_cast<unsigned short>(value & 0xffff));
}
