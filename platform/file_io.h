// File access for the platform-free code.
//
// Provided by the OS port: platform/win32/ (CreateFile and friends: the
// operations on handles in file_handles_win32.cpp, files named by ANSI paths
// for the patch program in file_names_ansi.cpp, by UTF-8 paths over the wide
// API for the tool in file_names_wide.cpp) or platform/posix/file_io_posix.cpp
// (open/read/write, for native builds and tests). Every file is opened as an
// existing file, never created by the open; other programs may read it
// meanwhile but not write it.
#pragma once
#include <stdint.h>

typedef void* FileHandle;  // null means "not open"

// Opens an existing file; null on failure (LastFileError tells why).
FileHandle OpenFileForReading(const char* path);

// Opens the file to patch: an existing regular file, for reading and
// writing, held so that other programs may read it but not write it until it
// is closed. On POSIX, which has no share modes, an exclusive lock on the
// file stands in: a second open of the same file here fails as "in use"
// (32) until the first is closed. A directory, FIFO, device or socket fails
// at once with NotARegularFileError, before anything is read from it.
FileHandle OpenTargetFile(const char* path);
const uint32_t NotARegularFileError = 1920;  // ERROR_CANT_ACCESS_FILE
const uint32_t SharingViolationError = 32;

// Codes the layers above name as well (the Windows numbers, on every port).
const uint32_t FileExistsError = 80;      // ERROR_FILE_EXISTS: CreateNewFile's name is taken
const uint32_t DiskFullError = 112;       // ERROR_DISK_FULL
const uint32_t PositionOutOfRangeError = 131;  // ERROR_NEGATIVE_SEEK: beyond what 32-bit positions address
const uint32_t FileTooLargeError = 223;   // ERROR_FILE_TOO_LARGE: 2 GiB or more
const uint32_t LinkLoopError = 1921;      // ERROR_CANT_RESOLVE_FILENAME: links that lead round in a loop

// Positions and sizes are signed 32-bit: the largest a target or a position
// in one may be. Files of 2 GiB and more are refused, never patched at
// wrong places.
const int64_t LargestFileSize = 0x7FFFFFFF;

// Makes a new file for writing; fails, changing nothing, when path exists.
FileHandle CreateNewFile(const char* path);
// Makes a new file for reading and writing, held so that no other program
// opens it meanwhile; fails, changing nothing, when path exists. It stays
// when it is closed: a patch's journal must outlive the process.
FileHandle CreateNewFileForUpdate(const char* path);
// Gives to the times (and, where the system has them, the owner and the
// permissions) of from; best effort: a copy is a copy without them too. A
// copy that cannot have the owner gets no set-user or set-group bit.
void CopyFileTimes(FileHandle from, FileHandle to);
// Removes a file.
bool RemoveFile(const char* path);
// Renames from over to, replacing to when it exists, in one step.
bool MoveFileOver(const char* from, const char* to);
// Renames from to to in one step, failing with FileExistsError (and
// changing nothing) when to exists.
bool MoveFileToNewName(const char* from, const char* to);

// The whole size of the open file. Callers that work in signed 32-bit
// positions take the low 32 bits, or refuse files of 2 GiB and more.
bool GetOpenFileSize(FileHandle file, uint64_t* size);

// Reads up to count bytes at the current position; *got is what was read.
bool ReadFromFile(FileHandle file, void* buffer, int32_t count, int32_t* got);
// Writes count bytes at the current position; *put is what was written.
bool WriteToFile(FileHandle file, const void* buffer, int32_t count, int32_t* put);

bool SetFilePosition(FileHandle file, int32_t offset);  // from the start
bool SetFileEndHere(FileHandle file);                    // cut or lengthen at the position
bool FlushFileToDisk(FileHandle file);                   // the written bytes are on the disk
bool CloseFile(FileHandle file);

// The Windows error code of the last failed operation above (2 file not
// found, 3 path not found, 5 access denied, 32 sharing violation, ...).
uint32_t LastFileError();
// The same code for the system's own error number (errno on POSIX; on
// Windows it is that code already).
uint32_t FileErrorCode(int systemError);
