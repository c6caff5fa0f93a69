#include "engine/patch_file.h"

bool SystemFile::Failed() {
  error_ = LastFileError();
  position_ = -1;
  return false;
}

bool SystemFile::MoveTo(int64_t at) {
  if (at == position_) return true;
  if (at < 0 || at > LargestFileSize) {
    error_ = PositionOutOfRangeError;
    position_ = -1;
    return false;
  }
  if (!SetFilePosition(handle_, int32_t(at))) return Failed();
  position_ = at;
  return true;
}

bool SystemFile::Read(int64_t at, void* buffer, int32_t count, int32_t* got) {
  *got = 0;
  if (!MoveTo(at)) return false;
  if (!ReadFromFile(handle_, buffer, count, got)) return Failed();
  position_ = at + *got;
  return true;
}

bool SystemFile::Write(int64_t at, const void* bytes, int32_t count) {
  if (count <= 0) return true;
  if (!MoveTo(at)) return false;
  int32_t put = 0;
  bool ok = WriteToFile(handle_, bytes, count, &put);
  if (!ok || put != count) {
    if (ok) error_ = DiskFullError;  // a short write without an error
    else error_ = LastFileError();
    position_ = -1;
    return false;
  }
  position_ = at + count;
  return true;
}

bool SystemFile::SetEnd(int64_t size) {
  // Setting the size a file has already is no change, and is not asked of
  // the system: Wine grows a file by writing a byte past the new end first,
  // which fails on a full disk even where nothing needs to grow.
  int64_t now = -1;
  if (Size(&now) && now == size) return true;
  if (!MoveTo(size)) return false;
  if (!SetFileEndHere(handle_)) return Failed();
  return true;
}

bool SystemFile::Size(int64_t* size) {
  uint64_t whole = 0;
  if (!GetOpenFileSize(handle_, &whole)) return Failed();
  *size = int64_t(whole);
  return true;
}

bool CopyFileContents(PatchFile& from, PatchFile& to, uint32_t* error) {
  static uint8_t buffer[65536];  // one copy at a time, on one thread
  for (int64_t at = 0;;) {
    int32_t got = 0;
    if (!from.Read(at, buffer, sizeof buffer, &got)) {
      *error = from.Error();
      return false;
    }
    if (got == 0) return true;
    if (!to.Write(at, buffer, got)) {
      *error = to.Error() ? to.Error() : DiskFullError;
      return false;
    }
    at += got;
  }
}
