#pragma once
// Control functions of the stand-in goniometer API library, for tests and dry runs. They are
// exported beside the initialisation function and looked up by name like it.
extern "C" {

// Index that stands for the initialisation export in nubosim_fail and nubosim_calls.
constexpr int kNubosimInitExport = -1;

// Forgets the configuration, the failure requests and the call counts.
typedef void (*NubosimResetFunc)();
// Every call of a table entry (or, with kNubosimInitExport, of the initialisation export) fails
// with the number and text until reset; number 0 lifts the request.
typedef void (*NubosimFailFunc)(int entry, unsigned long number, const char* text);
// The initialisation export leaves this table entry empty (-1: none).
typedef void (*NubosimLeaveEmptyFunc)(int entry);
// Calls of a table entry (or of the initialisation export) since the last reset.
typedef unsigned long (*NubosimCallsFunc)(int entry);

} // extern "C"
