// File access for native builds and tests, over POSIX calls. POSIX has no
// share modes: the file to patch is held with an exclusive lock instead.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdint.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_io.h"

static uint32_t lastError;

// The Windows code for what errno says, so tests see the numbers users see.
uint32_t FileErrorCode(int error) {
  switch (error) {
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return 5;
    case ETXTBSY:
    case EBUSY: return 32;
    case ENAMETOOLONG: return 206;
    case ELOOP: return LinkLoopError;
    case ENOSPC: return DiskFullError;
    case EEXIST: return FileExistsError;
    default: return 31;  // ERROR_GEN_FAILURE
  }
}

static bool Failed() {
  lastError = FileErrorCode(errno);
  return false;
}

static int Descriptor(FileHandle file) { return int(intptr_t(file)) - 1; }
static FileHandle HandleFor(int descriptor) { return FileHandle(intptr_t(descriptor) + 1); }

static FileHandle OpenExisting(const char* path, int mode) {
  int descriptor = open(path, mode | O_CLOEXEC);
  if (descriptor < 0) {
    Failed();
    return nullptr;
  }
  struct stat status;
  if (fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
    close(descriptor);
    lastError = 5;
    return nullptr;
  }
  return HandleFor(descriptor);
}

FileHandle OpenFileForReading(const char* path) { return OpenExisting(path, O_RDONLY); }

bool GetOpenFileSize(FileHandle file, uint64_t* size) {
  struct stat status;
  if (fstat(Descriptor(file), &status) != 0) return Failed();
  *size = uint64_t(status.st_size);
  return true;
}

bool ReadFromFile(FileHandle file, void* buffer, int32_t count, int32_t* got) {
  *got = 0;
  ssize_t n = read(Descriptor(file), buffer, size_t(count));
  if (n < 0) return Failed();
  *got = int32_t(n);
  return true;
}

bool WriteToFile(FileHandle file, const void* buffer, int32_t count, int32_t* put) {
  *put = 0;
  while (*put < count) {
    ssize_t n = write(Descriptor(file), static_cast<const char*>(buffer) + *put, size_t(count - *put));
    if (n <= 0) return n < 0 ? Failed() : false;
    *put += int32_t(n);
  }
  return true;
}

bool SetFilePosition(FileHandle file, int32_t offset) {
  if (offset < 0) {
    lastError = PositionOutOfRangeError;
    return false;
  }
  return lseek(Descriptor(file), off_t(offset), SEEK_SET) >= 0 || Failed();
}

bool FlushFileToDisk(FileHandle file) { return fsync(Descriptor(file)) == 0 || Failed(); }

bool SetFileEndHere(FileHandle file) {
  off_t at = lseek(Descriptor(file), 0, SEEK_CUR);
  if (at < 0) return Failed();
  return ftruncate(Descriptor(file), at) == 0 || Failed();
}

bool CloseFile(FileHandle file) { return close(Descriptor(file)) == 0 || Failed(); }

FileHandle OpenTargetFile(const char* path) {
  // Not blocking: opening a FIFO would otherwise wait for a writer.
  int descriptor = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    if (errno == EISDIR) {
      lastError = NotARegularFileError;
      return nullptr;
    }
    Failed();
    return nullptr;
  }
  struct stat status;
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    lastError = NotARegularFileError;
    close(descriptor);
    return nullptr;
  }
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    lastError = errno == EWOULDBLOCK ? SharingViolationError : FileErrorCode(errno);
    close(descriptor);
    return nullptr;
  }
  return HandleFor(descriptor);
}

// A new file, failing when path exists.
static FileHandle CreateExclusive(const char* path, int access, mode_t mode) {
  int descriptor = open(path, access | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (descriptor < 0) {
    Failed();
    return nullptr;
  }
  return HandleFor(descriptor);
}

FileHandle CreateNewFile(const char* path) { return CreateExclusive(path, O_WRONLY, 0666); }

FileHandle CreateNewFileForUpdate(const char* path) {
  FileHandle file = CreateExclusive(path, O_RDWR, 0600);
  if (file) flock(Descriptor(file), LOCK_EX | LOCK_NB);  // new: no one else can hold it yet
  return file;
}

void CopyFileTimes(FileHandle from, FileHandle to) {
  struct stat status;
  if (fstat(Descriptor(from), &status) != 0) return;
  struct timespec times[2] = {status.st_atim, status.st_mtim};
  futimens(Descriptor(to), times);
  // The owner too, where this process may give it. Where it may not, the
  // copy is not allowed the set-user and set-group bits: they would run
  // the copy as its new owner, not as the original's.
  mode_t mode = status.st_mode & 07777;
  if (fchown(Descriptor(to), status.st_uid, status.st_gid) != 0) mode &= ~mode_t(S_ISUID | S_ISGID);
  fchmod(Descriptor(to), mode);
}

bool RemoveFile(const char* path) { return unlink(path) == 0 || Failed(); }

bool MoveFileOver(const char* from, const char* to) { return rename(from, to) == 0 || Failed(); }

bool MoveFileToNewName(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return Failed();
#endif
  // A file system without that rename: a second name, then the first goes.
  if (link(from, to) != 0) return Failed();
  unlink(from);
  return true;
}

uint32_t LastFileError() { return lastError; }
