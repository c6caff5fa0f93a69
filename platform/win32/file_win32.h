// Shared by the Win32 file port's halves: the operations on open handles
// (file_handles_win32.cpp) and the two ways of naming files, ANSI for the
// patch program (file_names_ansi.cpp) and UTF-8 over the wide API for the
// tool (file_names_wide.cpp).
#pragma once
#include <windows.h>

#include "platform/file_io.h"

// Keeps GetLastError() for LastFileError(); returns false.
bool RecordFileError();
// Keeps the given code for LastFileError(); returns false.
bool RecordFileError(uint32_t code);
// A handle from CreateFile, or null with the error kept.
FileHandle Opened(HANDLE handle);
// The open test's last part: only a file on a disk is a target. Closes and
// refuses anything else (a device, a pipe, a console).
FileHandle OnlyDiskFile(FileHandle file);
