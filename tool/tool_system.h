// What the tool needs of the system beyond the file layer
// (platform/file_io.h): provided by tool/tool_system_posix.cpp for Linux
// and tool/tool_system_win32.cpp for the Windows console tool. Paths and
// texts are UTF-8 throughout; paths may use "/" on both systems.
#pragma once
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

// The command line as UTF-8 (on Windows, taken as UTF-16 from the system).
std::vector<std::string> CommandLineArguments(int argc, char** argv);
// An environment variable, or "".
std::string EnvironmentText(const char* name);

// The running tool's own file.
std::string ToolExecutablePath();

// Writes to the standard output or error: on a Windows console in the
// user's characters, elsewhere as UTF-8 bytes.
void PrintOut(const std::string& text);
void PrintError(const std::string& text);
bool StandardErrorIsTerminal();
double NowSeconds();

struct FileFacts {
  bool exists = false;
  bool regular = false;
  bool folder = false;
  int64_t size = 0;
  int64_t modified = 0;  // seconds since 1970
};
FileFacts FactsOf(const std::string& path);
// Whether two paths name the same file.
bool SameFile(const std::string& a, const std::string& b);
// The local date and time, "2026-12-11 09:30".
std::string LocalDateText(int64_t seconds);
// The regular files under folder, as paths relative to it with "/" between
// the parts, sorted; false (with error) when the folder cannot be read.
bool ListFiles(const std::string& folder, std::vector<std::string>& files, std::string& error);
// The replaced file's permissions given to its replacement, where there are any.
void KeepPermissions(const std::string& from, const std::string& to);

// A file that an interruption (Ctrl+C, a closed pipe, a termination
// request) removes before the tool ends; empty to forget it.
void RemoveWhenInterrupted(const std::string& path);
// While *flag is watched (not null), an interruption only sets it: the run
// that polls it puts its file back and returns, and the tool then ends with
// ExitInterrupted. Null: interruptions end the tool at once again.
void StopWhenInterrupted(volatile int* flag);
const int ExitInterrupted = 130;  // as a shell reports a program ended by Ctrl+C

// What writing an output to path means. OutputFile: a new file or a
// regular one, replaced whole through a file beside it and a rename;
// *resolved is the path to replace (a link followed to the file it names,
// so that the link stays). OutputStream: a FIFO or a character device,
// written through. OutputRefused: a folder or anything else.
enum OutputKind { OutputFile, OutputStream, OutputRefused };
OutputKind OutputKindOf(const std::string& path, std::string* resolved);

// The name of the file a (chain of) symbolic links at path names; path
// itself when it is no link, and on a system without them.
std::string FileLinkedTo(const std::string& path);
// Writes bytes to a FIFO or device at path as a stream; false with the
// platform layer's error code.
bool WriteToStream(const std::string& path, const std::string& bytes, uint32_t* error);
// Standard output and input as bytes.
bool WriteStandardOutput(const std::string& bytes);
bool ReadStandardInput(std::string& bytes);

// Whether path, followed through every link, lies inside folder (followed
// too): a target's name must not lead out of the folder it is applied to.
bool LiesInside(const std::string& folder, const std::string& path);

// Runs work on a second thread; Join waits for it. Work that reads its own
// files beside the main thread's lets the two cores share a long job.
class BesideThread {
 public:
  explicit BesideThread(std::function<void()> work);
  ~BesideThread();
  void Join();
  BesideThread(const BesideThread&) = delete;
  BesideThread& operator=(const BesideThread&) = delete;
  // The second thread's start: runs the work of the BesideThread at self.
  static void* Run(void* self);

 private:
  std::function<void()> work_;
  void* thread_ = nullptr;
};

// Code page 936 and UTF-8 both ways; false when some character has no form
// in the other.
bool Cp936FromUtf8(const std::string& utf8, std::string& cp936);
bool Utf8FromCp936(const std::string& cp936, std::string& utf8);
