/*
 * Provides the system layer for POSIX builds, covering Linux and an Emscripten page build. Signal
 * handling shares two pieces of static state: a pending file to remove and an optional stop flag.
 * RemoveWhenInterrupted and StopWhenInterrupted set these and install the handler. LiesInside
 * resolves real paths, even for names not yet created. Code page 936 conversion goes through
 * iconv, with a hand-built reverse table where the C library can only decode. BesideThread wraps a
 * pthread and falls back to running the work inline.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <iconv.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <cstdio>

#include "platform/file_io.h"
#include "tool/tool_system.h"

// On POSIX the arguments are taken as their bytes unchanged, argv[0] included.
std::vector<std::string> CommandLineArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::string EnvironmentText(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

std::string ToolExecutablePath() {
  char self[4096];
  // readlink does not terminate its result, so the string is built from the returned length. A
  // failure gives "".
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, size_t(n)) : std::string();
}

// Each print is flushed at once, so text appears even when stdout is a pipe that stdio would
// otherwise buffer.
void PrintOut(const std::string& text) {
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
}

void PrintError(const std::string& text) {
  fwrite(text.data(), 1, text.size(), stderr);
  fflush(stderr);
}

// In the page, standard error is the result the user reads (the page draws
// its own bar), though the run-time calls it a terminal.
bool StandardErrorIsTerminal() {
#ifdef __EMSCRIPTEN__
  return false;
#else
  return isatty(2);
#endif
}

double NowSeconds() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  // Example: tv_sec 100 and tv_usec 250000 give 100.25.
  return double(now.tv_sec) + double(now.tv_usec) / 1e6;
}

FileFacts FactsOf(const std::string& path) {
  FileFacts facts;
  struct stat status;
  // stat follows links. A missing path, or one stat cannot read, gives all-false facts with size
  // 0.
  if (stat(path.c_str(), &status) != 0) return facts;
  facts.exists = true;
  facts.regular = S_ISREG(status.st_mode);
  facts.folder = S_ISDIR(status.st_mode);
  facts.size = int64_t(status.st_size);
  facts.modified = int64_t(status.st_mtime);
  return facts;
}

// Two paths name the same file when device and inode agree. If either stat fails, the answer is
// false.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

std::string LocalDateText(int64_t seconds) {
  time_t at = time_t(seconds);
  struct tm local;
  localtime_r(&at, &local);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

// Recurses with prefix growing by each folder name, so entries come out relative to the top
// folder.
static bool ListUnder(const std::string& folder, const std::string& prefix, std::vector<std::string>& files,
                      std::string& error) {
  DIR* directory = opendir(folder.c_str());
  if (!directory) {
    error = folder + ": " + strerror(errno);
    return false;
  }
  bool ok = true;
  while (struct dirent* entry = readdir(directory)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // FactsOf follows links, so a link to a folder is descended and a link to a regular file is
    // listed.
    FileFacts facts = FactsOf(folder + "/" + name);
    // The recursive call comes before "&& ok", so later subfolders are still listed after one
    // fails; error keeps the last failure.
    if (facts.folder) ok = ListUnder(folder + "/" + name, prefix + name + "/", files, error) && ok;
    else if (facts.regular) files.push_back(prefix + name);
  }
  closedir(directory);
  return ok;
}

bool ListFiles(const std::string& folder, std::vector<std::string>& files, std::string& error) {
  files.clear();
  if (!ListUnder(folder, "", files, error)) return false;
  // readdir order is unspecified; sorting makes the listing stable.
  std::sort(files.begin(), files.end());
  return true;
}

void KeepPermissions(const std::string& from, const std::string& to) {
  struct stat status;
  // The mask keeps permission bits plus setuid, setgid and sticky. If from cannot be read, to's
  // mode is left unchanged.
  if (stat(from.c_str(), &status) == 0) chmod(to.c_str(), status.st_mode & 07777);
}

// The path is held in a fixed buffer, so the handler only reads memory and calls unlink, with no
// allocation.
static char pendingRemoval[4096];
static volatile int* stopFlag;

// With a stop flag set, the handler records the signal number (never 0) for the polling run and
// returns. Otherwise it removes the pending file and ends the process.
static void RemoveAndEnd(int signalNumber) {
  if (stopFlag) {
    *stopFlag = signalNumber;
    return;
  }
  if (pendingRemoval[0]) unlink(pendingRemoval);
  // The default action is restored first, so raise ends the process with the signal's own status
  // instead of re-entering this handler.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

static void CatchInterruptions() {
  // SIGPIPE is caught too, so a closed output pipe also removes the pending file.
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(signalNumber, RemoveAndEnd);
}

void RemoveWhenInterrupted(const std::string& path) {
  // A path too long for the buffer is stored as "", so nothing is removed rather than a truncated
  // name.
  snprintf(pendingRemoval, sizeof pendingRemoval, "%s", path.size() < sizeof pendingRemoval ? path.c_str() : "");
  CatchInterruptions();
}

void StopWhenInterrupted(volatile int* flag) {
  stopFlag = flag;
  CatchInterruptions();
}

// Links followed one by one (at most 40, as the kernel does): the last
// name may not exist yet.
std::string FileLinkedTo(const std::string& path) {
  std::string at = path;
  struct stat status;
  // lstat examines the link itself. The loop stops at a name that is not a link or does not exist,
  // or after 40 hops.
  for (int hops = 0; hops < 40 && lstat(at.c_str(), &status) == 0 && S_ISLNK(status.st_mode); hops++) {
    char target[4096];
    ssize_t n = readlink(at.c_str(), target, sizeof target - 1);
    if (n < 0) break;
    std::string next(target, size_t(n));
    size_t slash = at.find_last_of('/');
    // A relative link target is taken from the link's folder. Example: "out/log" linking to
    // "real.txt" becomes "out/real.txt"; "/tmp/x" is taken as is.
    at = next[0] == '/' || slash == std::string::npos ? next : at.substr(0, slash + 1) + next;
  }
  return at;
}

OutputKind OutputKindOf(const std::string& path, std::string* resolved) {
  // A name not there yet is the file to make.
  std::string at = FileLinkedTo(path);
  struct stat status;
  *resolved = at;
  // resolved is set even on refusal. Only ENOENT means a file to create; other stat errors refuse
  // the output.
  if (stat(at.c_str(), &status) != 0) return errno == ENOENT ? OutputFile : OutputRefused;
  if (S_ISREG(status.st_mode)) return OutputFile;
  if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) return OutputStream;
  return OutputRefused;
}

static bool WriteAll(int descriptor, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = write(descriptor, bytes.data() + done, bytes.size() - done);
    // Short writes are continued from where they stopped; zero or an error ends with false.
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool WriteToStream(const std::string& path, const std::string& bytes, uint32_t* error) {
  // O_NOCTTY keeps a terminal device from becoming the controlling terminal when opened.
  int descriptor = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  bool ok = descriptor >= 0 && WriteAll(descriptor, bytes);
  // A failing close also counts as failure, since a delayed write error can surface there; error
  // comes from the last errno.
  if (descriptor >= 0 && close(descriptor) != 0) ok = false;
  if (!ok) *error = FileErrorCode(errno);
  return ok;
}

bool WriteStandardOutput(const std::string& bytes) { return WriteAll(1, bytes); }

bool ReadStandardInput(std::string& bytes) {
  char block[65536];
  // Reads until end of input (0). An error returns false, leaving what was read so far in bytes.
  for (ssize_t n; (n = read(0, block, sizeof block)) != 0;) {
    if (n < 0) return false;
    bytes.append(block, size_t(n));
  }
  return true;
}

// The real path of path; for a file not there (yet), its folder's, with the name.
static std::string RealPath(const std::string& path) {
  // realpath with nullptr allocates its result, which is freed after copying.
  char* real = realpath(path.c_str(), nullptr);
  if (real) {
    std::string result = real;
    free(real);
    return result;
  }
  size_t slash = path.find_last_of('/');
  // A bare name is resolved in the current folder. Example: a missing "/a/b/new.txt" gives
  // RealPath("/a/b") + "/new.txt".
  if (slash == std::string::npos) return RealPath("./" + path);
  std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  // Stops the recursion when the folder part cannot shrink further, as for "/" itself.
  if (folder == path) return path;
  return RealPath(folder) + "/" + path.substr(slash + 1);
}

bool LiesInside(const std::string& folder, const std::string& path) {
  std::string root = RealPath(folder), real = RealPath(path);
  // The trailing "/" keeps "/data/app2" from counting as inside "/data/app". The folder itself
  // does not count as inside.
  if (root != "/") root += "/";
  return real.compare(0, root.size(), root) == 0;
}

static bool Convert(const char* to, const char* from, const std::string& in, std::string& out) {
  iconv_t convert = iconv_open(to, from);
  // glibc knows code page 936 by that name; musl (the page's C library) as GBK.
  if (convert == iconv_t(-1))
    convert = iconv_open(strcmp(to, "CP936") == 0 ? "GBK" : to, strcmp(from, "CP936") == 0 ? "GBK" : from);
  if (convert == iconv_t(-1)) return false;
  // Each input byte yields at most four output bytes in the conversions used here, and the extra 8
  // bytes give further room.
  out.assign(in.size() * 4 + 8, '\0');
  char* source = const_cast<char*>(in.data());
  size_t sourceLeft = in.size();
  char* target = &out[0];
  size_t targetLeft = out.size();
  size_t result = iconv(convert, &source, &sourceLeft, &target, &targetLeft);
  iconv_close(convert);
  // The output is trimmed to what was written, even when iconv stops at a character it cannot
  // convert.
  out.resize(out.size() - targetLeft);
  return result != size_t(-1);
}

// musl (the page's C library) decodes code page 936 but cannot encode it:
// there the encoder is the decoder's table turned around, made on first use.
static bool EncodeByDecoding(const std::string& utf8, std::string& cp936) {
  // Built once, on first use: every two-byte code with lead 0x81–0xFE and trail 0x40–0xFE except
  // 0x7F is decoded. Codes that decode to exactly one code point are kept; emplace keeps the first
  // code found for a point.
  static std::map<uint32_t, std::string> table;
  if (table.empty()) {
    // The one single-byte code above ASCII is added by hand, since the loop below covers only
    // two-byte codes.
    table[0x20AC] = "\x80";
    for (int lead = 0x81; lead <= 0xFE; lead++)
      for (int trail = 0x40; trail <= 0xFE; trail++) {
        std::string code = {char(lead), char(trail)}, decoded;
        if (trail == 0x7F || !Convert("UTF-32LE", "CP936", code, decoded) || decoded.size() != 4) continue;
        // UTF-32LE is little-endian: bytes 4E 2D 00 00 give 0x2D4E.
        uint32_t point = uint8_t(decoded[0]) | uint8_t(decoded[1]) << 8 | uint8_t(decoded[2]) << 16 |
                         uint32_t(uint8_t(decoded[3])) << 24;
        table.emplace(point, code);
      }
  }
  std::string points;
  if (!Convert("UTF-32LE", "UTF-8", utf8, points)) return false;
  cp936.clear();
  for (size_t k = 0; k + 4 <= points.size(); k += 4) {
    uint32_t point = uint8_t(points[k]) | uint8_t(points[k + 1]) << 8 | uint8_t(points[k + 2]) << 16 |
                     uint32_t(uint8_t(points[k + 3])) << 24;
    // Code points below 0x80 are the same single byte in both encodings.
    if (point < 0x80) {
      cp936 += char(point);
      continue;
    }
    auto found = table.find(point);
    if (found == table.end()) return false;
    cp936 += found->second;
  }
  return true;
}

bool Cp936FromUtf8(const std::string& utf8, std::string& cp936) {
  // iconv is tried first. The table is used only when iconv fails, and it too returns false for a
  // character with no code.
  return Convert("CP936", "UTF-8", utf8, cp936) || EncodeByDecoding(utf8, cp936);
}
bool Utf8FromCp936(const std::string& cp936, std::string& utf8) { return Convert("UTF-8", "CP936", cp936, utf8); }

void* BesideThread::Run(void* self) {
  static_cast<BesideThread*>(self)->work_();
  return nullptr;
}

// The header holds only a void pointer, so the pthread_t lives on the heap and is freed in Join.
BesideThread::BesideThread(std::function<void()> work) : work_(std::move(work)) {
  pthread_t* thread = new pthread_t;
  if (pthread_create(thread, nullptr, Run, this) == 0) {
    thread_ = thread;
  } else {
    delete thread;
    // When no thread can be made, the work has finished before the constructor returns, and Join
    // has nothing to wait for.
    work_();  // no second thread: the work is done here
  }
}

void BesideThread::Join() {
  // Join can be called more than once. The destructor joins, so the thread never runs work_ after
  // the object is gone.
  if (!thread_) return;
  pthread_join(*static_cast<pthread_t*>(thread_), nullptr);
  delete static_cast<pthread_t*>(thread_);
  thread_ = nullptr;
}

BesideThread::~BesideThread() { Join(); }
