// The file-name operations of both Win32 naming ports, written once: the
// open flags the patch program relies on (an existing file only, shared for
// reading only; new files never over old ones) and how each failure is
// told. Names is the port's own few calls, each taking the program's path
// and naming the file the port's way: ANSI (file_names_ansi.cpp) or UTF-8
// over the wide API (file_names_wide.cpp).
#pragma once
#include "platform/win32/file_win32.h"

template <class Names>
struct FileNames {
  static FileHandle OpenForReading(const char* path) {
    return Opened(Names::Create(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  }

  static FileHandle OpenTarget(const char* path) {
    FileHandle file = OnlyDiskFile(Opened(Names::Create(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING)));
    // A folder fails the open as "access denied"; it is told apart.
    if (!file && LastFileError() == ERROR_ACCESS_DENIED) {
      DWORD attributes = Names::Attributes(path);
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) RecordFileError(NotARegularFileError);
    }
    return file;
  }

  static FileHandle CreateNew(const char* path) { return Opened(Names::Create(path, GENERIC_WRITE, 0, CREATE_NEW)); }

  static FileHandle CreateNewForUpdate(const char* path) {
    return Opened(Names::Create(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW));
  }

  static bool Remove(const char* path) { return Names::Delete(path) || RecordFileError(); }

  static bool MoveOver(const char* from, const char* to) {
    return Names::Move(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) || RecordFileError();
  }

  static bool MoveToNewName(const char* from, const char* to) {
    if (Names::Move(from, to, MOVEFILE_WRITE_THROUGH)) return true;
    return RecordFileError(GetLastError() == ERROR_ALREADY_EXISTS ? FileExistsError : GetLastError());
  }
};

// The platform's file-name functions (platform/file_io.h) over one port.
#define DEFINE_FILE_NAME_FUNCTIONS(Names)                                                                      \
  FileHandle OpenFileForReading(const char* path) { return FileNames<Names>::OpenForReading(path); }           \
  FileHandle OpenTargetFile(const char* path) { return FileNames<Names>::OpenTarget(path); }                   \
  FileHandle CreateNewFile(const char* path) { return FileNames<Names>::CreateNew(path); }                     \
  FileHandle CreateNewFileForUpdate(const char* path) { return FileNames<Names>::CreateNewForUpdate(path); }   \
  bool RemoveFile(const char* path) { return FileNames<Names>::Remove(path); }                                 \
  bool MoveFileOver(const char* from, const char* to) { return FileNames<Names>::MoveOver(from, to); }         \
  bool MoveFileToNewName(const char* from, const char* to) { return FileNames<Names>::MoveToNewName(from, to); }
