/*
 * Reads a terminal's output rate from the kernel's own record.
 */
#include "KernelLineRate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

std::uint32_t kernelOutputRate(int fd) {
    termios2 tio{};
    return ::ioctl(fd, TCGETS2, &tio) == 0 ? tio.c_ospeed : 0;
}
