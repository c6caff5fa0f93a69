// Fixtures for the native tests: temporary files, hex, and packages made with
// the payload writer and read back by the real reader.
#pragma once
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/patch_engine.h"
#include "package/package_model.h"
#include "tool/patch_program.h"  // ProgramPackage: a loaded package the test owns
#include "tool/payload_writer.h"

// Every percent and checksum call a run reports, in order.
struct RecordedProgress : ProgressSink {
  std::vector<int> percents;
  std::vector<std::pair<int32_t, int32_t>> checksumBlocks;
  void ChecksumBlock(int32_t done, int32_t total) override { checksumBlocks.push_back({done, total}); }
  void SearchPercent(int32_t percent) override { percents.push_back(percent); }
};

// A read-only file in memory that counts its reads: the calls and the bytes.
struct CountingFile : PatchFile {
  std::string bytes;
  int64_t read = 0;
  int reads = 0;
  bool Read(int64_t at, void* buffer, int32_t count, int32_t* got) override {
    int64_t left = int64_t(bytes.size()) - at;
    *got = int32_t(left <= 0 ? 0 : left < count ? left : count);
    if (*got > 0) memcpy(buffer, bytes.data() + at, size_t(*got));
    read += *got;
    reads++;
    return true;
  }
  bool Write(int64_t, const void*, int32_t) override { return false; }
  bool SetEnd(int64_t) override { return false; }
  bool Size(int64_t* size) override {
    *size = int64_t(bytes.size());
    return true;
  }
  bool Flush() override { return true; }
  uint32_t Error() override { return 0; }
};

// A fresh temporary folder per test, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  std::string Path(const std::string& name) const { return root_ + "/" + name; }

 private:
  std::string root_;
};

// A small file system of its own (64 KiB of tmpfs) mounted on folder for
// the test; where mounting is not allowed, mounted() says so.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& folder);
  ~SmallDisk();
  bool mounted() const { return mounted_; }
  // Takes every free byte but `spare`.
  void Fill(size_t spare);

 private:
  std::string folder_;
  bool mounted_ = false;
};

void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);

// "41 42 ?? 00" -> bytes; "??" stands for the byte '?'.
std::string Hex(const std::string& spaced);

// Engine buffers for the tests' own engine calls.
EngineBuffers& TestBuffers();

// Writes "MZ-stub" + marker + payload to path and reads it into loaded the
// way start-up does (what it held is released first).
void LoadPackageFile(ProgramPackage& loaded, const std::string& path, const std::string& payload);
void LoadPackage(ProgramPackage& loaded, const PackageDescription& package);

// A one-target package with the given entries, loaded.
void LoadEntries(ProgramPackage& loaded, const std::vector<EntryDescription>& entries);

// Opens path as a target and applies target to it, straight (no journal).
// A file that cannot be opened gives a failed outcome and no progress.
PatchOutcome ApplyToPath(const std::string& path, const TargetRecord& target, ProgressSink& progress);
