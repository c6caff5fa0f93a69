// File access over kernel32: the operations on open handles.
#include "platform/win32/file_win32.h"

static uint32_t lastError;

bool RecordFileError() {
  lastError = GetLastError();
  return false;
}

bool RecordFileError(uint32_t code) {
  lastError = code;
  return false;
}

FileHandle Opened(HANDLE handle) {
  if (handle != INVALID_HANDLE_VALUE) return handle;
  RecordFileError();
  return nullptr;
}

FileHandle OnlyDiskFile(FileHandle file) {
  if (file && GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    RecordFileError(NotARegularFileError);
    return nullptr;
  }
  return file;
}

bool GetOpenFileSize(FileHandle file, uint64_t* size) {
  DWORD high = 0;
  DWORD low = GetFileSize(file, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return RecordFileError();
  *size = uint64_t(high) << 32 | low;
  return true;
}

bool ReadFromFile(FileHandle file, void* buffer, int32_t count, int32_t* got) {
  DWORD n = 0;
  BOOL ok = ReadFile(file, buffer, DWORD(count), &n, nullptr);
  *got = int32_t(n);
  return ok || RecordFileError();
}

bool WriteToFile(FileHandle file, const void* buffer, int32_t count, int32_t* put) {
  DWORD n = 0;
  BOOL ok = WriteFile(file, buffer, DWORD(count), &n, nullptr);
  *put = int32_t(n);
  return (ok && n == DWORD(count)) || RecordFileError();
}

// SetFilePointer with no high part: a negative distance from the start fails.
bool SetFilePosition(FileHandle file, int32_t offset) {
  SetLastError(NO_ERROR);
  DWORD at = SetFilePointer(file, offset, nullptr, FILE_BEGIN);
  return at != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR || RecordFileError();
}

void CopyFileTimes(FileHandle from, FileHandle to) {
  FILETIME created, accessed, written;
  if (GetFileTime(from, &created, &accessed, &written)) SetFileTime(to, &created, &accessed, &written);
}

bool SetFileEndHere(FileHandle file) { return SetEndOfFile(file) || RecordFileError(); }
bool FlushFileToDisk(FileHandle file) { return FlushFileBuffers(file) || RecordFileError(); }
bool CloseFile(FileHandle file) { return CloseHandle(file) || RecordFileError(); }
uint32_t LastFileError() { return lastError; }

uint32_t FileErrorCode(int systemError) { return uint32_t(systemError); }
