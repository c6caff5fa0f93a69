// Files named by UTF-8 paths, for the tool: converted to UTF-16 for the wide
// API, and given the \\?\ prefix when absolute, so that paths longer than
// 260 characters open too. The open flags are the patch program's own.
#include "platform/win32/file_win32.h"
#include "platform/win32/wide_path.h"

std::wstring WideText(const char* utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  std::wstring wide(size_t(n > 0 ? n : 1), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &wide[0], n);
  wide.resize(wcslen(wide.c_str()));
  return wide;
}

// The full path with the long-path prefix: "\\?\C:\..." or "\\?\UNC\server\...".
std::wstring WidePath(const char* utf8) {
  std::wstring path = WideText(utf8);
  if (path.empty() || path.compare(0, 4, L"\\\\?\\") == 0) return path;
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
  full.resize(n);
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

FileHandle OpenFileForReading(const char* path) {
  return Opened(CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileHandle OpenTargetFile(const char* path) {
  FileHandle file = OnlyDiskFile(Opened(CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
  // A folder fails the open as "access denied"; it is told apart.
  if (!file && LastFileError() == ERROR_ACCESS_DENIED) {
    DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) RecordFileError(NotARegularFileError);
  }
  return file;
}

FileHandle CreateNewFile(const char* path) {
  return Opened(CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
}

FileHandle CreateNewFileForUpdate(const char* path) {
  return Opened(CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool RemoveFile(const char* path) { return DeleteFileW(WidePath(path).c_str()) || RecordFileError(); }

bool MoveFileOver(const char* from, const char* to) {
  return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
         RecordFileError();
}

bool MoveFileToNewName(const char* from, const char* to) {
  if (MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  return RecordFileError(GetLastError() == ERROR_ALREADY_EXISTS ? FileExistsError : GetLastError());
}
