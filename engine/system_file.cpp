#include "engine/patch_file.h"

bool SystemFile::Failed() {
  error_ = LastFileError();
  position_ = -1;
  return false;
}

bool SystemFile::MoveTo(int64_t at) {
  if (at == position_) return true;
  if (at < 0 || at > 0x7FFFFFFF) {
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
    if (ok) error_ = 112;  // a short write without an error: ERROR_DISK_FULL
    else error_ = LastFileError();
    position_ = -1;
    return false;
  }
  position_ = at + count;
  return true;
}

bool SystemFile::SetEnd(int64_t size) {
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
