// Files named by UTF-8 paths, for the tool: converted to UTF-16 for the wide
// API, and given the \\?\ prefix when absolute, so that paths longer than
// 260 characters open too. The open flags are the patch program's own.
#include "platform/win32/file_names.h"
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

namespace {

struct WideNames {
  static HANDLE Create(const char* path, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileW(WidePath(path).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  static DWORD Attributes(const char* path) { return GetFileAttributesW(WidePath(path).c_str()); }
  static BOOL Delete(const char* path) { return DeleteFileW(WidePath(path).c_str()); }
  static BOOL Move(const char* from, const char* to, DWORD flags) {
    return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), flags);
  }
};

}  // namespace

DEFINE_FILE_NAME_FUNCTIONS(WideNames)
