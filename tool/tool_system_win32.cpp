// The tool's system services on Windows: UTF-16 from the system, UTF-8
// inside, the console written in the user's characters.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "tool/tool_system.h"
#include "platform/win32/wide_path.h"

namespace {

// Conversion is left to WideText; an explicit length of n UTF-16 units gives exactly n converted
// characters with no terminator, while -1 also converts and counts the terminating zero.
std::wstring Wide(const std::string& utf8) { return WideText(utf8.c_str()); }

// Runs twice: once with a null buffer to learn the byte count, then into a string of that size. If
// the conversion fails, n is 0 and the result is empty.
std::string Utf8(const wchar_t* wide, int length) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  std::string utf8(size_t(n), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide, length, &utf8[0], n, nullptr, nullptr);
  return utf8;
}

// The wide form with the long-path prefix, as the file layer opens files.
std::wstring LongPath(const std::string& utf8) { return WidePath(utf8.c_str()); }

void Print(DWORD which, const std::string& text) {
  HANDLE handle = GetStdHandle(which);
  DWORD mode = 0, written = 0;
  // A console gets UTF-16 through WriteConsoleW, so the user's characters show whatever the
  // console code page is. A redirected handle fails GetConsoleMode and gets the UTF-8 bytes
  // unchanged. Write failures are not reported.
  if (GetConsoleMode(handle, &mode)) {
    std::wstring wide = Wide(text);
    WriteConsoleW(handle, wide.data(), DWORD(wide.size()), &written, nullptr);
  } else {
    WriteFile(handle, text.data(), DWORD(text.size()), &written, nullptr);
  }
}

int64_t UnixSeconds(const FILETIME& time) {
  // FILETIME counts 100-nanosecond ticks. Dividing by 10,000,000 gives whole seconds, dropping the
  // fraction, and the constant shifts them from the FILETIME epoch to the Unix epoch. For example,
  // 116444736000000000 ticks gives 11644473600 - 11644473600 = 0.
  uint64_t ticks = uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime;
  return int64_t(ticks / 10000000ull) - 11644473600ll;
}

// Appends file paths relative to the first folder, with '/' between parts, because prefix grows by
// one folder name per level. Results come in search order, not sorted. A subfolder that cannot be
// read stores its message in error and makes the result false, but its siblings are still listed.
bool ListUnder(const std::string& folder, const std::string& prefix, std::vector<std::string>& files, std::string& error) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((LongPath(folder) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    error = folder + ": cannot be read (system error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  bool ok = true;
  do {
    std::string name = Utf8(found.cFileName, -1);
    // With length -1, Utf8 keeps the terminating zero, so the string is cut back to its text here.
    name.resize(strlen(name.c_str()));
    // Inside a do-while, continue jumps to the FindNextFileW condition, so skipping these two
    // entries does not end the search.
    if (name == "." || name == "..") continue;
    // The call comes before "&& ok" so recursion still happens after an earlier failure; error
    // keeps the last failure's text.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ok = ListUnder(folder + "/" + name, prefix + name + "/", files, error) && ok;
    else files.push_back(prefix + name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return ok;
}

// Long-path form of the file the console handler deletes on interruption; empty means there is
// nothing to delete.
std::wstring pendingRemoval;
volatile int* stopFlag;

// Runs on a thread the system starts for the console event. With a stop flag set, it records the
// event plus one, so Ctrl+C (event 0) stores 1 and every event leaves the flag nonzero. It then
// returns without deleting or exiting.
BOOL WINAPI RemoveAndEnd(DWORD event) {
  if (stopFlag) {
    *stopFlag = int(event) + 1;
    return TRUE;  // the run puts its file back and the tool ends itself
  }
  if (!pendingRemoval.empty()) DeleteFileW(pendingRemoval.c_str());
  // Ended here rather than by the default handler, whose exit code (0
  // under Wine) would read as success.
  ExitProcess(ExitInterrupted);
  return TRUE;
}

void CatchInterruptions() {
  static bool installed = false;
  // Installs the handler once for both callers; the handler reads the two globals when an event
  // arrives, so later changes need no reinstall. If installation fails, installed stays false and
  // the next call tries again.
  if (!installed) installed = SetConsoleCtrlHandler(RemoveAndEnd, TRUE) != 0;
}

// The full path, "\\?\" taken off, with backslashes, in lower case.
std::wstring ComparablePath(const std::string& utf8) {
  std::wstring path = LongPath(utf8);
  if (path.compare(0, 4, L"\\\\?\\") == 0) path = path.substr(4);
  // One pass turns '/' into '\\' and lowercases every other character, so "C:/Dir/File" becomes
  // "c:\\dir\\file".
  for (wchar_t& c : path) c = c == L'/' ? L'\\' : wchar_t(towlower(c));
  return path;
}

// Goes through UTF-16 in both directions. MB_ERR_INVALID_CHARS makes malformed input fail with
// false. For a non-UTF-8 target, WC_NO_BEST_FIT_CHARS and the lossy flag turn any character
// without an exact mapping into false, though out still holds the replaced text. For a UTF-8
// target, both are passed as 0 and null, since that code page rejects them. Empty input gives
// empty output and true.
bool Convert(UINT fromPage, UINT toPage, const std::string& in, std::string& out) {
  out.clear();
  if (in.empty()) return true;
  int n = MultiByteToWideChar(fromPage, MB_ERR_INVALID_CHARS, in.data(), int(in.size()), nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(fromPage, MB_ERR_INVALID_CHARS, in.data(), int(in.size()), &wide[0], n);
  BOOL lossy = FALSE;
  BOOL* lossyFlag = toPage == CP_UTF8 ? nullptr : &lossy;
  DWORD flags = toPage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  int m = WideCharToMultiByte(toPage, flags, wide.data(), n, nullptr, 0, nullptr, lossyFlag);
  if (m <= 0) return false;
  out.assign(size_t(m), '\0');
  WideCharToMultiByte(toPage, flags, wide.data(), n, &out[0], m, nullptr, lossyFlag);
  return !lossy;
}

}  // namespace

std::vector<std::string> CommandLineArguments(int, char**) {
  int count = 0;
  // argc and argv are ignored; the arguments are split from the UTF-16 command line so that
  // characters outside the ANSI code page survive.
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; i++) arguments.push_back(Utf8(wide[i], int(wcslen(wide[i]))));
  LocalFree(wide);
  return arguments;
}

std::string EnvironmentText(const char* name) {
  std::wstring wideName = Wide(name);
  // The size asked for first includes the terminator; the second call returns the length without
  // it. A variable that is missing or empty gives "".
  DWORD n = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (n == 0) return "";
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wideName.c_str(), &value[0], n);
  return Utf8(value.data(), int(n));
}

std::string ToolExecutablePath() {
  wchar_t path[32768];
  // 32768 UTF-16 units is the longest path the system allows. The slashes are then turned to '/',
  // the form the rest of the tool uses.
  DWORD n = GetModuleFileNameW(nullptr, path, 32768);
  std::string utf8 = Utf8(path, int(n));
  std::replace(utf8.begin(), utf8.end(), '\\', '/');
  return utf8;
}

void PrintOut(const std::string& text) { Print(STD_OUTPUT_HANDLE, text); }
void PrintError(const std::string& text) { Print(STD_ERROR_HANDLE, text); }

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode);
}

// Milliseconds since system start, as seconds; only the difference between two calls has meaning.
double NowSeconds() { return double(GetTickCount()) / 1000.0; }

FileFacts FactsOf(const std::string& path) {
  FileFacts facts;
  WIN32_FILE_ATTRIBUTE_DATA data;
  // Any failure leaves the default facts, with exists unset.
  if (!GetFileAttributesExW(LongPath(path).c_str(), GetFileExInfoStandard, &data)) return facts;
  facts.exists = true;
  facts.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.regular = !facts.folder && !(data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE);
  // The two 32-bit halves are joined: high 1 and low 0 give 4294967296 bytes.
  facts.size = int64_t(uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
  facts.modified = UnixSeconds(data.ftLastWriteTime);
  return facts;
}

// Compares volume serial and file index, so two spellings of one file, or two hard links to it,
// match. Access 0 with FILE_FLAG_BACKUP_SEMANTICS also opens folders. If either open fails, the
// result is false.
bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION first, second;
  bool same = false;
  HANDLE x = CreateFileW(LongPath(a).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  HANDLE y = CreateFileW(LongPath(b).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (x != INVALID_HANDLE_VALUE && y != INVALID_HANDLE_VALUE && GetFileInformationByHandle(x, &first) &&
      GetFileInformationByHandle(y, &second))
    same = first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
  if (x != INVALID_HANDLE_VALUE) CloseHandle(x);
  if (y != INVALID_HANDLE_VALUE) CloseHandle(y);
  return same;
}

std::string LocalDateText(int64_t seconds) {
  time_t at = time_t(seconds);
  struct tm* local = localtime(&at);
  char text[32] = "";
  // If localtime fails, the text stays empty; a 16-character stamp fits in 32 bytes.
  if (local) strftime(text, sizeof text, "%Y-%m-%d %H:%M", local);
  return text;
}

bool ListFiles(const std::string& folder, std::vector<std::string>& files, std::string& error) {
  files.clear();
  if (!ListUnder(folder, "", files, error)) return false;
  // Sorted by bytes, so the order does not depend on the order the search returns. After a
  // failure, files may hold a partial list.
  std::sort(files.begin(), files.end());
  return true;
}

// Both arguments are ignored on this platform.
void KeepPermissions(const std::string&, const std::string&) {}

void RemoveWhenInterrupted(const std::string& path) {
  // The long-path form is computed now, so the handler only has to call DeleteFileW. An empty path
  // clears the pending removal.
  pendingRemoval = path.empty() ? std::wstring() : LongPath(path);
  CatchInterruptions();
}

void StopWhenInterrupted(volatile int* flag) {
  // A null flag brings back delete-and-exit for the next interruption.
  stopFlag = flag;
  CatchInterruptions();
}

// Links are not resolved; the path comes back as given.
std::string FileLinkedTo(const std::string& path) { return path; }

OutputKind OutputKindOf(const std::string& path, std::string* resolved) {
  *resolved = path;
  FileFacts facts = FactsOf(path);
  // A missing path or a regular file is written as a file. A folder is refused. Anything else that
  // exists, such as a device, is written as a stream.
  if (!facts.exists || facts.regular) return OutputFile;
  return facts.folder ? OutputRefused : OutputStream;
}

static bool WriteAllTo(HANDLE handle, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    // At most 1 MiB per WriteFile: 2.5 MiB goes out as 1, 1 and 0.5 MiB. A call that writes zero
    // bytes counts as failure, so the loop cannot spin forever.
    DWORD written = 0, step = DWORD(bytes.size() - done < (1u << 20) ? bytes.size() - done : (1u << 20));
    if (!WriteFile(handle, bytes.data() + done, step, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

bool WriteToStream(const std::string& path, const std::string& bytes, uint32_t* error) {
  // Uses the plain wide form, not the long-path form, and OPEN_EXISTING, so nothing is created.
  HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  bool ok = handle != INVALID_HANDLE_VALUE && WriteAllTo(handle, bytes);
  // Read before CloseHandle, which could otherwise replace the last error.
  DWORD code = GetLastError();
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  if (!ok) *error = code;
  return ok;
}

bool WriteStandardOutput(const std::string& bytes) { return WriteAllTo(GetStdHandle(STD_OUTPUT_HANDLE), bytes); }

bool ReadStandardInput(std::string& bytes) {
  char block[65536];
  DWORD n = 0;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(input, block, sizeof block, &n, nullptr) && n > 0) bytes.append(block, n);
  return true;
}

// By the full paths' text: links and junctions are not followed here.
bool LiesInside(const std::string& folder, const std::string& path) {
  std::wstring root = ComparablePath(folder), full = ComparablePath(path);
  // The trailing separator keeps "c:\\data" from matching "c:\\database\\x". It also means the
  // folder itself counts as inside only when its path ends in a separator.
  if (root.empty() || root.back() != L'\\') root += L'\\';
  return full.compare(0, root.size(), root) == 0;
}

bool Cp936FromUtf8(const std::string& utf8, std::string& cp936) { return Convert(CP_UTF8, 936, utf8, cp936); }
bool Utf8FromCp936(const std::string& cp936, std::string& utf8) { return Convert(936, CP_UTF8, cp936, utf8); }

void* BesideThread::Run(void* self) {
  static_cast<BesideThread*>(self)->work_();
  return nullptr;
}

static DWORD WINAPI StartBeside(void* self) {
  BesideThread::Run(self);
  return 0;
}

BesideThread::BesideThread(std::function<void()> work) : work_(std::move(work)) {
  thread_ = CreateThread(nullptr, 0, StartBeside, this, 0, nullptr);
  // work_ is set in the initializer list before the thread starts, because the thread may run at
  // once. If creation fails, thread_ is null, so Join returns straight away.
  if (!thread_) work_();  // no second thread: the work is done here
}

void BesideThread::Join() {
  // Join can be called more than once; the destructor calls it again, so the work never outlives
  // the object.
  if (!thread_) return;
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
}

BesideThread::~BesideThread() { Join(); }
