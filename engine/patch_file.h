// The file the engine works on. The checksum, the backup and the applier
// read and write through this interface, so the same code runs on a real
// file, on a journal that can put a real file back as it was, or on an
// overlay that keeps every change in memory and never touches the file.
//
// Positions and sizes are byte counts from the start of the file. A read at
// or past the end delivers 0 bytes; a write past the end lengthens the file,
// the gap reading as zero bytes.
#pragma once
#include <stdint.h>

#include "platform/file_io.h"

class PatchFile {
 public:
  // Reads up to count bytes at `at`; *got is what was read.
  virtual bool Read(int64_t at, void* buffer, int32_t count, int32_t* got) = 0;
  // Writes all count bytes at `at`; false when any of them was not written.
  virtual bool Write(int64_t at, const void* bytes, int32_t count) = 0;
  // Cuts the file, or lengthens it with zero bytes, to size bytes.
  virtual bool SetEnd(int64_t size) = 0;
  // The file's whole size.
  virtual bool Size(int64_t* size) = 0;
  // Everything written so far is on the disk (a lost power keeps it).
  virtual bool Flush() = 0;
  // The system's error code of the last failure (see LastFileError).
  virtual uint32_t Error() = 0;

 protected:
  ~PatchFile() {}
};

// Copies all of from into to, from their starts; false with *error (the
// system's code) when a read or write fails.
bool CopyFileContents(PatchFile& from, PatchFile& to, uint32_t* error);

// An open file of the platform layer. The system's file position is
// followed here, so reads that go on from the last one need no seek.
// The handle stays the caller's: this never closes it.
class SystemFile : public PatchFile {
 public:
  explicit SystemFile(FileHandle handle) : handle_(handle) {}
  bool Read(int64_t at, void* buffer, int32_t count, int32_t* got) override;
  bool Write(int64_t at, const void* bytes, int32_t count) override;
  bool SetEnd(int64_t size) override;
  bool Size(int64_t* size) override;
  bool Flush() override { return FlushFileToDisk(handle_) || Failed(); }
  uint32_t Error() override { return error_; }

 private:
  bool MoveTo(int64_t at);
  bool Failed();
  FileHandle handle_;
  int64_t position_ = -1;  // -1: not known
  uint32_t error_ = 0;
};
