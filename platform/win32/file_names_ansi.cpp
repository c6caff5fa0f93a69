// Files named by ANSI paths, as the patch program names them.
#include "platform/win32/file_names.h"

namespace {

struct AnsiNames {
  static HANDLE Create(const char* path, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  static DWORD Attributes(const char* path) { return GetFileAttributesA(path); }
  static BOOL Delete(const char* path) { return DeleteFileA(path); }
  static BOOL Move(const char* from, const char* to, DWORD flags) { return MoveFileExA(from, to, flags); }
};

}  // namespace

DEFINE_FILE_NAME_FUNCTIONS(AnsiNames)
