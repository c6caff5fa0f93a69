#include "tool/output_file.h"

#include <algorithm>
#include <cstdio>

#include "engine/patch_file.h"
#include "platform/file_io.h"
#include "tool/messages.h"
#include "tool/tool_system.h"

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  FileHandle handle = OpenFileForReading(path.c_str());
  if (!handle) return false;
  SystemFile file(handle);
  // Read straight into the string, made as large as the file says it is
  // and a byte more, so that the read that finds the end needs no growth;
  // a file that grows (or a stream, with no size) grows it as it comes.
  int64_t size = 0;
  bytes.assign(file.Size(&size) && size > 0 ? size_t(size) + 1 : size_t(1) << 16, '\0');
  bool ok = true;
  for (int64_t at = 0;;) {
    if (at == int64_t(bytes.size())) bytes.resize(bytes.size() * 2);
    int64_t room = std::min<int64_t>(int64_t(bytes.size()) - at, 1 << 30);
    int32_t got = 0;
    if (!file.Read(at, &bytes[size_t(at)], int32_t(room), &got)) {
      ok = false;
      break;
    }
    at += got;
    if (got == 0) {
      bytes.resize(size_t(at));
      break;
    }
  }
  CloseFile(handle);
  return ok;
}

// bytes as the file at path (a link already followed): a new file beside
// it, under a name no other run picks, flushed and renamed over it.
static bool ReplaceFile(const std::string& path, const std::string& bytes, std::string& error) {
  std::string temporary;
  FileHandle handle = nullptr;
  for (int attempt = 0; attempt < 100 && !handle; attempt++) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp-%08X", unsigned(NowSeconds() * 1000.0) * 2654435761u + unsigned(attempt));
    temporary = path + suffix;
    RemoveWhenInterrupted(temporary);
    handle = CreateNewFile(temporary.c_str());
    if (!handle && LastFileError() != FileExistsError) break;  // not a name clash
  }
  if (!handle) {
    RemoveWhenInterrupted("");
    error = Say(Message::CannotWrite, {path, SystemReason(LastFileError())});
    return false;
  }
  SystemFile file(handle);
  uint32_t failure = 0;
  bool ok = true;
  for (size_t done = 0; ok && done < bytes.size();) {
    int32_t step = int32_t(bytes.size() - done < (1u << 20) ? bytes.size() - done : (1u << 20));
    if (!file.Write(int64_t(done), bytes.data() + done, step)) failure = file.Error(), ok = false;
    done += size_t(step);
  }
  if (ok && !FlushFileToDisk(handle)) failure = LastFileError(), ok = false;
  if (!CloseFile(handle) && ok) failure = LastFileError(), ok = false;
  if (ok) {
    KeepPermissions(path, temporary);
    if (!MoveFileOver(temporary.c_str(), path.c_str())) failure = LastFileError(), ok = false;
  }
  if (!ok) {
    RemoveFile(temporary.c_str());
    error = Say(Message::CannotWrite, {path, SystemReason(failure)});
  }
  RemoveWhenInterrupted("");
  return ok;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string& error) {
  if (path == "-") {
    if (WriteStandardOutput(bytes)) return true;
    error = Say(Message::CannotWrite, {"-", SystemReason(31)});
    return false;
  }
  std::string resolved;
  OutputKind kind = OutputKindOf(path, &resolved);
  if (kind == OutputStream) {
    uint32_t failure = 0;
    if (WriteToStream(path, bytes, &failure)) return true;
    error = Say(Message::CannotWrite, {path, SystemReason(failure)});
    return false;
  }
  if (kind == OutputRefused) {
    error = Say(Message::OutputRefused, {path});
    return false;
  }
  return ReplaceFile(resolved, bytes, error);
}


bool OverwritesInput(const std::string& output, const std::vector<std::string>& inputs, std::string& error) {
  for (const std::string& input : inputs)
    if (!input.empty() && !output.empty() && SameFile(output, input)) {
      error = Say(Message::OutputIsInput, {output});
      return true;
    }
  return false;
}
