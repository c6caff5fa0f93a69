// Random entries on a random file: the applier must end and stay inside its
// buffers, the one-read pass must leave the same bytes, and the journal must
// put every byte back.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "tool/payload_writer.h"
#include "engine/patch_engine.h"
#include "package/package_model.h"
#include "package/payload_reader.h"
#include "engine/journal.h"
#include "engine/patch_pass.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  uint8_t Byte() {
    if (size == 0) return 0;
    size--;
    return *data++;
  }
  std::string Text(size_t most) {
    size_t length = Byte() % (most + 1);
    std::string text;
    while (length-- > 0) text += char("AB?*xX\0\xff"[Byte() % 8]);
    return text;
  }
};

// The journal's file, failing its k-th write, cut or flush (0: none) as a
// full disk would: the apply must stop and put everything back.
struct FailingJournal : PatchFile {
  PatchFile& real;
  int failAt;
  int changes = 0;
  FailingJournal(PatchFile& file, int k) : real(file), failAt(k) {}
  bool Fails() { return ++changes == failAt; }
  bool Read(int64_t at, void* buffer, int32_t count, int32_t* got) override { return real.Read(at, buffer, count, got); }
  bool Write(int64_t at, const void* bytes, int32_t count) override {
    if (Fails()) return real.Write(at, bytes, count / 2) && false;
    return real.Write(at, bytes, count);
  }
  bool SetEnd(int64_t size) override { return !Fails() && real.SetEnd(size); }
  bool Size(int64_t* size) override { return real.Size(size); }
  bool Flush() override { return !Fails() && real.Flush(); }
  uint32_t Error() override { return changes >= failAt ? 112 : real.Error(); }
};

std::string ReadAll(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  std::string bytes;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
  fclose(file);
  return bytes;
}

void WriteAll(const std::string& path, const std::string& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

// The target applied by passes that each make their changes on the file
// they read: the bytes and counts of the entry-by-entry applier, or abort.
void CompareWithPasses(const std::string& dir, const std::string& content, const TargetRecord& target,
                       const std::string& expected, const PatchOutcome& expectedOutcome) {
  std::string byPass = dir + ".pass";
  WriteAll(byPass, content);
  ProgressSink quiet;
  FileHandle passHandle = OpenTargetFile(byPass.c_str());
  if (!passHandle) abort();
  SystemFile passFile(passHandle);
  int32_t written = 0;
  bool truncated = false;
  PassRequest request;
  request.sizeAtOpen = int64_t(content.size());
  request.readWhole = content.size() % 2 == 0;
  for (;;) {
    PassResult pass = RunPatchPass(passFile, target, request, passFile, quiet);
    if (pass.outcome.failed) abort();
    written += pass.outcome.bytesWritten;
    truncated = truncated || pass.outcome.truncated;
    if (pass.next >= target.entryCount) break;
    if (pass.next <= request.first) abort();
    request.first = pass.next;
    request.readWhole = false;
  }
  CloseFile(passHandle);
  if (written != expectedOutcome.bytesWritten || truncated != expectedOutcome.truncated) abort();
  if (ReadAll(byPass) != expected) abort();
  unlink(byPass.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in = {data, size};
  static std::string dir = "/dev/shm/quillbrand-fuzz-applier-" + std::to_string(getpid());
  PackageDescription package;
  TargetDescription target;
  int entries = in.Byte() % 4;
  for (int i = 0; i < entries; i++) {
    EntryDescription entry;
    entry.kind = in.Byte() % 8;
    int16_t offset = int16_t(in.Byte() | in.Byte() << 8);
    entry.offset = offset % 3000;
    entry.data = in.Text(4);
    if (entry.kind != 0) entry.pattern = in.Text(4);
    target.entries.push_back(entry);
  }
  package.targets.push_back(target);
  std::string program = dir + ".exe";
  std::string bytes = std::string("MZ") + PayloadMarkerText + WritePayload(package);
  FILE* file = fopen(program.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
  PatchPackage loaded = {};
  static EngineBuffers* buffers = NewEngineBuffers();  // reused run after run, as a runtime reuses its own
  if (LoadProgramPackage(program.c_str(), ScanWholeFile, loaded) != PackageLoaded) abort();

  // The rest is the file, stretched so that block edges come into play.
  std::string content(reinterpret_cast<const char*>(in.data), in.size);
  if (!content.empty() && content[0] & 1) content.resize(1020 + size_t(uint8_t(content[0])) * 130, 'x');
  std::string path = dir + ".bin";
  WriteAll(path, content);
  // Applied through the journal (whose k-th change may fail) and put back:
  // the file must come back byte for byte.
  int journalFault = in.Byte() % 16;
  FileHandle handle = OpenTargetFile(path.c_str());
  if (!handle) abort();
  PatchOutcome outcome = {};
  std::string patched;  // the file as the applier left it, when it went through whole
  bool whole = false;
  std::string journalPath = dir + ".journal";
  unlink(journalPath.c_str());
  FileHandle journalHandle = CreateNewFileForUpdate(journalPath.c_str());
  if (!journalHandle) abort();
  {
    SystemFile real(handle), journalFile(journalHandle);
    FailingJournal failing(journalFile, journalFault);
    JournaledFile journal(real, failing);
    JournalHeader header = {};
    ProgressSink quiet;
    if (journal.Begin(header)) {
      outcome = ApplyTargetPatch(journal, loaded.targets[0], quiet, *buffers);
      whole = !outcome.failed && journal.Commit();
      if (whole) patched = ReadAll(path);
    }
    if (!journal.RollBack()) abort();
  }
  CloseFile(journalHandle);
  unlink(journalPath.c_str());
  CloseFile(handle);
  std::string after = ReadAll(path);
  if (after != content) abort();
  if (whole) CompareWithPasses(dir, content, loaded.targets[0], patched, outcome);
  ReleasePackage(loaded);
  return 0;
}
