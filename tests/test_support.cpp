/*
 * Implements the test fixtures: temporary folders removed by shell command, a 64 KiB tmpfs that
 * can be filled to the last byte, whole-file read and write helpers, and a hex parser. Packages
 * are loaded by writing a stub program with the payload and reading it back through
 * LoadProgramPackage. ApplyToPath opens, patches and closes a target with no start action around
 * it.
 */
#include "tests/test_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <cstring>
#include <sstream>

#include "package/package_model.h"
#include "package/payload_reader.h"

TempFolder::TempFolder() {
  // mkdtemp fills in the X's in place and creates the folder.
  char pattern[] = "/tmp/quillbrand-test-XXXXXX";
  root_ = mkdtemp(pattern);
}

TempFolder::~TempFolder() {
  // The single quotes keep spaces in the path from splitting the command.
  std::string command = "rm -rf '" + root_ + "'";
  if (system(command.c_str()) != 0) {
  }
}

SmallDisk::SmallDisk(const std::string& folder) : folder_(folder) {
  // mounted_ is set only when mount succeeds, so the destructor unmounts only what this object
  // mounted.
  mounted_ = system(("mount -t tmpfs -o size=64k tmpfs '" + folder + "' 2>/dev/null").c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  if (mounted_ && system(("umount '" + folder_ + "'").c_str()) != 0) {
  }
}

void SmallDisk::Fill(size_t spare) {
  std::string filler = folder_ + "/filler";
  FILE* file = fopen(filler.c_str(), "wb");
  std::string block(4096, 'f');
  // Writes 4096-byte blocks until a write or flush comes up short, which happens once the disk is
  // full.
  while (fwrite(block.data(), 1, block.size(), file) == block.size() && fflush(file) == 0) {
  }
  fclose(file);
  struct stat status;
  off_t size = stat(filler.c_str(), &status) == 0 ? status.st_size : 0;
  // Gives back spare bytes of the filler: 61440 bytes with a spare of 4096 leave 57344, and a
  // spare as large as the file empties it.
  if (truncate(filler.c_str(), size > off_t(spare) ? size - off_t(spare) : 0) != 0) {
  }
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool FileExists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

std::string Hex(const std::string& spaced) {
  std::string bytes;
  std::istringstream in(spaced);
  std::string pair;
  while (in >> pair) bytes += pair == "??" ? '?' : char(std::stoi(pair, nullptr, 16));
  return bytes;
}

EngineBuffers& TestBuffers() {
  // Made on first use and shared by every test after that.
  static EngineBuffers* buffers = NewEngineBuffers();
  return *buffers;
}

void LoadPackageFile(ProgramPackage& loaded, const std::string& path, const std::string& payload) {
  WriteFileBytes(path, std::string("MZ-stub") + PayloadMarkerText + payload);
  LoadProgramPackage(path.c_str(), ScanWholeFile, loaded.value);
}

void LoadPackage(ProgramPackage& loaded, const PackageDescription& package) {
  // The folder, and program.exe in it, is removed when this returns.
  TempFolder folder;
  LoadPackageFile(loaded, folder.Path("program.exe"), WritePayload(package));
}

void LoadEntries(ProgramPackage& loaded, const std::vector<EntryDescription>& entries) {
  PackageDescription package;
  TargetDescription target;
  target.fileName = "target.bin";
  target.entries = entries;
  package.targets.push_back(target);
  LoadPackage(loaded, package);
}

PatchOutcome ApplyToPath(const std::string& path, const TargetRecord& target, ProgressSink& progress) {
  FileHandle handle = OpenTargetFile(path.c_str());
  // With no file, no progress is reported and the last file error is returned.
  if (!handle) return {0, false, true, LastFileError()};
  SystemFile file(handle);
  PatchOutcome outcome = ApplyTargetPatch(file, target, progress, TestBuffers());
  CloseFile(handle);
  return outcome;
}
