#pragma once
// Direct processor port I/O, through the platform's port-access backend. No checks, no state.

unsigned char inportb(int port);
void outportb(int port, unsigned char value);
unsigned short inport(int port);
void outport(int port, int value);
