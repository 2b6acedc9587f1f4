#pragma once
// The output rate of a terminal as the kernel keeps it (any rate, not only the termios table):
// a unit of its own because the kernel's terminal record and the C library's cannot meet in one.
#include <cstdint>

// 0 when the descriptor is no terminal.
std::uint32_t kernelOutputRate(int fd);
