// Files named by ANSI paths, as the patch program names them, with the exact
// open flags it relies on: an existing file only, shared for reading only.
#include "platform/win32/file_win32.h"

FileHandle OpenFileForReading(const char* path) {
  return Opened(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileHandle OpenTargetFile(const char* path) {
  FileHandle file = OnlyDiskFile(Opened(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr)));
  // A folder fails the open as "access denied"; it is told apart.
  if (!file && LastFileError() == ERROR_ACCESS_DENIED) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) RecordFileError(NotARegularFileError);
  }
  return file;
}

FileHandle CreateNewFile(const char* path) {
  return Opened(CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileHandle CreateNewFileForUpdate(const char* path) {
  return Opened(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool RemoveFile(const char* path) { return DeleteFileA(path) || RecordFileError(); }

bool MoveFileOver(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) || RecordFileError();
}

bool MoveFileToNewName(const char* from, const char* to) {
  if (MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH)) return true;
  return RecordFileError(GetLastError() == ERROR_ALREADY_EXISTS ? FileExistsError : GetLastError());
}
