#pragma once
// Initialisation files opened by handle, for code that passes an open file across a library
// boundary (the launcher hands the station file to the spectrometer driver this way). The
// handles are process-wide: a handle opened by one library can be read by another.
// The files are LxStdIniFile files; paths may be written with '\' and a drive letter.

extern "C" {

// Result codes (0 is success).
constexpr unsigned long kIniFileOk = 0;
constexpr unsigned long kIniFileNotFound = 2;
constexpr unsigned long kIniFileInvalidHandle = 6;
constexpr unsigned long kIniFileInvalidArgument = 87;
constexpr unsigned long kIniFileMoreData = 234;

// Access modes of ulIniFile_CreateHandleA.
constexpr unsigned long kIniFileReadExisting = 1;

// Opens an existing file for reading (access kIniFileReadExisting; reserved must be 0) and
// writes a handle other than 0 to *handle. On failure *handle is 0.
unsigned long ulIniFile_CreateHandleA(unsigned long access, unsigned long reserved, const char* fileName,
                                      int* handle);

// Copies the value of [section] key, or the default when the entry is missing, into buffer
// (size characters including the terminating zero). A value that does not fit is cut and
// kIniFileMoreData returned. copied, when not null, receives the length of the copied text;
// flags must be 0. The buffer always holds a terminated text afterwards (empty on failure).
unsigned long ulIniFile_ReadStringA(int handle, const char* section, const char* key,
                                    const char* defaultValue, char* buffer, unsigned long size,
                                    unsigned long* copied, unsigned long flags);

// Closes the file and sets *handle to 0.
unsigned long ulIniFile_DeleteHandle(int* handle);

} // extern "C"
