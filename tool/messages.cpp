/*
 * Holds every printed text in two languages and fills values into them. The rows table is indexed
 * directly by Message, which two compile-time checks keep true: one row per id, and each row at
 * its id's position. ChineseMessages reads the environment once and caches the choice. Say takes
 * the text in that language and substitutes values, and SystemReason turns a platform error code
 * into a catalogue reason through Say. Adding a message therefore means adding the enum value and
 * a row at the same place.
 */
#include "tool/messages.h"

#include <cstring>

#include "engine/journal.h"
#include "platform/file_io.h"
#include "tool/tool_system.h"

namespace {

// One catalogue entry: its id, kept so the table's order can be checked, and its text in each
// language, taking the same values.
struct MessageRow {
  Message id;
  const char* english;
  const char* chinese;  // "{N}" where the values come in another order
};

// Every message the tool prints, English and Chinese, in the order of Message.
constexpr MessageRow rows[] = {
    {Message::CannotOpenForPatching, "{}: cannot be opened for patching: {}",
     "{}：无法打开以进行补丁：{}"},
    {Message::SizeMismatch, "{}: size mismatch: expected {} bytes, found {}",
     "{}：文件大小不符：应为 {} 字节，实为 {} 字节"},
    {Message::CrcMismatch, "{}: CRC-32 mismatch: expected {}, found {}",
     "{}：CRC-32 不符：应为 {}，实为 {}"},
    {Message::CannotReadBecause, "{}: cannot be read: {}",
     "{}：无法读取：{}"},
    {Message::Patched, "{}: patched, {} bytes written",
     "{}：已补丁，写入 {} 字节"},
    {Message::PatchedTruncated, "{}: patched, {} bytes written, truncated",
     "{}：已补丁，写入 {} 字节，文件已截短"},
    {Message::PatchFailedPutBack, "{}: the patch failed: {}; the file was left as it was",
     "{}：补丁失败：{}；文件保持原样"},
    {Message::PatchFailedNotPutBack, "{}: the patch failed: {}; the file could not be put back as it was",
     "{}：补丁失败：{}；文件未能恢复原样"},
    {Message::PatchFailedNotPutBackBackup, "{}: the patch failed: {}; the file could not be put back as it was; the backup is {}",
     "{}：补丁失败：{}；文件未能恢复原样；备份文件为 {}"},
    {Message::NothingToPatch, "{}: nothing to patch: the package would change no byte",
     "{}：无需补丁：补丁包不会改变任何字节"},
    {Message::BackupRequiredNotMade, "{}: not patched: a backup was required and none was made",
     "{}：未补丁：要求备份，但未能创建备份"},
    {Message::AlreadyPatched, "{}: already patched; nothing written",
     "{}：已经补丁过；未写入任何内容"},
    {Message::NoFileNamed, "{}: no file named",
     "{}：未指定文件"},
    {Message::JournalFailed, "{}: not patched: its journal {} cannot be made or read: {}; nothing was written",
     "{}：未补丁：无法创建或读取其日志 {}：{}；未写入任何内容"},
    {Message::JournalForeign, "{}: not patched: {} is no journal of this file as it is now (was the file replaced?); it was left alone, and "
     "nothing was written",
     "{}：未补丁：{} 不是该文件现状的日志（文件是否被替换过？）；已保留该日志，未写入任何内容"},
    {Message::InterruptedPatchPutBack, "{}: an interrupted patch was put back from {}",
     "{}：已根据 {} 撤销被中断的补丁"},
    {Message::NoInterruptedPatch, "{}: no interrupted patch to put back",
     "{}：没有需要撤销的中断补丁"},
    {Message::Interrupted, "interrupted",
     "已中断"},
    {Message::JournalLeadsOutOfFolder, "{}: leads out of the folder {}; its journal was left alone",
     "{}：指向文件夹 {} 之外；已保留其日志，未作处理"},
    {Message::CannotRead, "{}: cannot be read",
     "{}：无法读取"},
    {Message::RuntimeUnreadable, "{}: cannot read the runtime",
     "{}：无法读取运行时"},
    {Message::NotWindowsProgram, "{}: not a Windows program",
     "{}：不是 Windows 程序"},
    {Message::RuntimeHasPackage, "{}: carries a package already; build from the bare runtime",
     "{}：已带有补丁包；请用不带补丁包的运行时生成"},
    {Message::NoCompleteTarget, "{}: the package has no complete target",
     "{}：补丁包没有完整的目标"},
    {Message::TooManyEntries, "{}: the package has more than {} entries, more than the runtime can load",
     "{}：补丁包的条目超过 {} 个，超出运行时可加载的数量"},
    {Message::WildcardWithoutAnyByte, "warning: target[{}].entry[{}].pattern: a wildcard pattern without ?? is searched for plainly, so its * matches "
     "only the byte 2A; add a ?? or write 2A in a kind without wildcards",
     "警告：target[{}].entry[{}].pattern：不含 ?? 的通配模式按普通方式搜索，其中的 * 只匹配字节 2A；请加入 ??，或在不含通配符的类型中写 2A"},
    {Message::MoreRanges, "  ... and {} more ranges (-v lists them all)",
     "  ……另有 {} 个范围（-v 列出全部）"},
    {Message::EntryPatternNotFound, "{}: entry {} ({}): pattern not found",
     "{}：条目 {}（{}）：未找到模式"},
    {Message::EntryActivity, "{}: entry {} ({}): {} write(s), {} bytes, at {}",
     "{}：条目 {}（{}）：{} 次写入，{} 字节，位置 {}"},
    {Message::FolderRestoreNeedsPackage, "{}: a folder is restored with --package: the package names its files",
     "{}：恢复文件夹需要 --package：由补丁包指明其中的文件"},
    {Message::PackageLargerThanNewFile,
     "warning: the package ({} bytes) is larger than the new file ({} bytes): shipping the new file is smaller",
     "警告：补丁包（{} 字节）比新文件（{} 字节）还大：直接发布新文件更小"},
    {Message::PackageLargerThanNewFiles,
     "warning: the package ({} bytes) is larger than the new files ({} bytes): shipping the new files is smaller",
     "警告：补丁包（{} 字节）比新文件（共 {} 字节）还大：直接发布新文件更小"},
    {Message::RestoreNeedsPackageOrForce, "{}: without --package the backup cannot be checked; give the patch program with --package, or --force to restore "
     "it unchecked (the file it replaces is then kept as {})",
     "{}：没有 --package 就无法核对备份；请用 --package 指定补丁程序，或用 --force 不经核对恢复（被替换的文件将保存为 {}）"},
    {Message::ReplacedKeptAs, "{}: the file it replaced is kept as {}",
     "{}：被替换的文件已保存为 {}"},
    {Message::OutputRefused, "{}: is a folder or a special file; refusing to write it",
     "{}：是文件夹或特殊文件；拒绝写入"},
    {Message::PackageDamaged, "{}: the package is damaged ({}); no command applies it",
     "{}：补丁包已损坏（{}）；任何命令都不会应用它"},
    {Message::TargetLeadsOut, "target \"{}\": the name leads out of the folder {}; refused",
     "目标“{}”：该名称指向文件夹 {} 之外；已拒绝"},
    {Message::BackupExistsKept, "warning: {} exists already: it was kept, and no new backup was made",
     "警告：{} 已存在：保留原文件，未创建新备份"},
    {Message::BackupNotMade, "warning: no backup made: {}: {}",
     "警告：未创建备份：{}：{}"},
    {Message::BackupNamed, "backup: {}",
     "备份：{}"},
    {Message::DryRunWouldChange, "{}: dry run, nothing written; the patch would change:",
     "{}：试运行，未写入任何内容；补丁将改变："},
    {Message::RangeBytes, "  bytes {} to {}",
     "  字节 {} 至 {}"},
    {Message::RangeLength, "  length {} -> {}",
     "  长度 {} -> {}"},
    {Message::DryRunCannotCompare, "{}: the dry run could not compare its result",
     "{}：试运行无法比较结果"},
    {Message::NoSuchFile, "no such file",
     "文件不存在"},
    {Message::NoSuchFolder, "no such folder",
     "文件夹不存在"},
    {Message::AccessDenied, "access denied",
     "拒绝访问"},
    {Message::InUse, "in use by another program",
     "正被其他程序使用"},
    {Message::FileExists, "the file exists already",
     "文件已存在"},
    {Message::DiskFull, "no room left on the disk",
     "磁盘空间不足"},
    {Message::PositionOutOfRange, "a position beyond what the program can address",
     "位置超出程序可寻址的范围"},
    {Message::PathTooLong, "the path is too long",
     "路径过长"},
    {Message::FileTooLarge, "2 GiB or more, too large to patch",
     "2 GiB 或更大，无法补丁"},
    {Message::NotRegularFile, "not a regular file",
     "不是普通文件"},
    {Message::SystemError, "system error {}",
     "系统错误 {}"},
    {Message::NoSuchTarget, "--target {}: the package has {} target(s), numbered from 0",
     "--target {}：补丁包有 {} 个目标，从 0 开始编号"},
    {Message::NoBackupAndRequireBackup, "--no-backup and --require-backup exclude each other",
     "--no-backup 与 --require-backup 不能同时使用"},
    {Message::JsonAndToml, "--json and --toml exclude each other",
     "--json 与 --toml 不能同时使用"},
    {Message::OutputIsInput, "{}: is also an input; refusing to overwrite it",
     "{}：同时也是输入文件；拒绝覆盖"},
    {Message::Built, "built {}: {} target(s)",
     "已生成 {}：{} 个目标"},
    {Message::DiffVerified, "diff: {} entries, verified by applying them to the original in memory",
     "diff：{} 个条目，已在内存中应用于原文件并验证"},
    {Message::DiffShift, "warning: the files differ by a shift (an insertion or deletion?): {} of the {} bytes after offset {} differ; "
     "a byte patch cannot insert, so the package is large",
     "警告：两个文件之间有偏移（插入或删除？）：偏移 {2} 之后的 {1} 字节中有 {0} 字节不同；字节补丁无法插入，因此补丁包很大"},
    {Message::RestoredFrom, "{}: restored from {}",
     "{}：已从 {} 恢复"},
    {Message::CannotRemove, "warning: {} could not be removed: {}",
     "警告：无法删除 {}：{}"},
    {Message::NoBackupToRestore, "{}: no backup to restore",
     "{}：没有可恢复的备份"},
    {Message::BackupMismatch, "{}: the backup does not match the package: {}",
     "{}：备份与补丁包不符：{}"},
    {Message::BackupUncheckable, "{}: the package checks neither size nor CRC-32: there is nothing to check the backup against",
     "{}：补丁包既不检查大小也不检查 CRC-32：无法核对备份"},
    {Message::CannotRestore, "{}: cannot be restored: {}",
     "{}：无法恢复：{}"},
    {Message::UnknownCommandNearest, "unknown command '{}'; did you mean '{}'?",
     "未知命令“{}”；您是指“{}”吗？"},
    {Message::UnknownCommand, "unknown command '{}'",
     "未知命令“{}”"},
    {Message::NoPackage, "{}: carries no package",
     "{}：不含补丁包"},
    {Message::OnlyInNew, "warning: {} is only in {}: a byte patch cannot create a file",
     "警告：{} 只在 {} 中：字节补丁无法创建文件"},
    {Message::OnlyInOld, "warning: {} is only in {}: a byte patch cannot delete a file",
     "警告：{} 只在 {} 中：字节补丁无法删除文件"},
    {Message::NamesNotCp936, "these names cannot be stored in code page 936 (or are longer than 255 bytes in it), which the patch program uses:{}",
     "以下文件名无法以补丁程序使用的代码页 936 保存（或超过 255 字节）：{}"},
    {Message::TooManyFilesChanged, "{} files changed; a patch program holds at most 16:{}",
     "{} 个文件有改变；一个补丁程序最多容纳 16 个：{}"},
    {Message::NoFileDiffers, "{} and {} hold no file that differs",
     "{} 与 {} 中没有不同的文件"},
    {Message::FileChanged, "changed: {}",
     "有改变：{}"},
    {Message::NameWithFolders, "--name names one file; a folder diff names each file by its path",
     "--name 只命名一个文件；文件夹比较按路径命名每个文件"},
    {Message::TargetNamesNoFile, "target {}: \"{}\" names no file in a folder; apply it to a file with --target {}",
     "目标 {}：“{}”不是文件夹中的文件名；请用 --target {} 将其应用于一个文件"},
    {Message::FolderTargetFailedChecks, "{}: not patched: a target failed its checks; nothing was written",
     "{}：未补丁：有目标未通过检查；未写入任何内容"},
    {Message::PutBackAsItWas, "{}: put back as it was",
     "{}：已恢复原样"},
    {Message::FolderLeftAsItWas, "{}: not patched: the folder was left as it was",
     "{}：未补丁：文件夹保持原样"},
    {Message::CannotWrite, "{}: cannot be written: {}",
     "{}：无法写入：{}"},
    {Message::ChecksumPhase, "checksum",
     "校验和"},
    {Message::EntryPhase, "entry {} of {}",
     "条目 {}/{}"},
    {Message::DiffPhase, "diff",
     "比较"},
};

// Fails the build when a Message is added without a row, or a row without a Message, since
// MessageText indexes rows by id without searching.
static_assert(sizeof rows / sizeof rows[0] == size_t(Message::Count), "a row for every message");

// Walks the table at compile time and returns false at the first row whose id differs from its
// index; e.g. two swapped rows put id 2 at index 1, and the assertion below stops the build
// instead of letting the wrong text print.
constexpr bool RowsInOrder() {
  for (size_t k = 0; k < sizeof rows / sizeof rows[0]; k++)
    if (size_t(rows[k].id) != k) return false;
  return true;
}
static_assert(RowsInOrder(), "each row in the place of its id");

// Cache for ChineseMessages: -1 until the environment is first read, then 1 for Chinese and 0 for
// English, so later calls skip the lookup.
int chinese = -1;  // not decided yet

}  // namespace

// Say calls this for every message, so the environment is read at the first message and never
// again; later changes to it during the run are ignored.
bool ChineseMessages() {
  if (chinese < 0) {
    std::string locale;
    // The first variable with a non-empty value decides: with LC_ALL=C and LANG=zh_CN.UTF-8 the
    // messages are English, and an empty LC_ALL falls through to the next variable.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      locale = EnvironmentText(name);
      if (!locale.empty()) break;
    }
    // Only the first two characters are compared: "zh_TW" and "zh" both give Chinese, while a
    // shorter value such as "z" compares unequal and gives English.
    chinese = locale.compare(0, 2, "zh") == 0 ? 1 : 0;
  }
  return chinese == 1;
}

// Returns the stored text unfilled, placeholders included, with the language chosen by the caller
// instead of by the environment.
const char* MessageText(Message id, bool chinese) {
  const MessageRow& row = rows[size_t(id)];
  return chinese ? row.chinese : row.english;
}

std::string Say(Message id, const std::vector<std::string>& values) {
  const char* text = MessageText(id, ChineseMessages());
  // "{}" takes the next value; "{N}" the value N (from 0), for a language
  // that puts them in another order.
  std::string out;
  // next counts the "{}" placeholders used so far, independently of numbered ones, so in "{2} {}"
  // the plain placeholder still takes values[0].
  size_t next = 0;
  for (const char* c = text; *c; c++) {
    if (c[0] == '{' && c[1] == '}') {
      // A placeholder with no value left is dropped and extra values are ignored, e.g.
      // Say(Message::Patched, {"a"}) gives "a: patched,  bytes written".
      if (next < values.size()) out += values[next++];
      // Skips the placeholder's opening brace; the loop's own step passes its closing one.
      c++;
    } else if (c[0] == '{' && c[1] >= '0' && c[1] <= '9' && c[2] == '}') {
      size_t at = size_t(c[1] - '0');
      if (at < values.size()) out += values[at];
      c += 2;
    } else {
      // Any other character, including a "{" that starts no placeholder, is copied unchanged.
      out += *c;
    }
  }
  return out;
}

// Maps error codes from the platform layer to a reason from the catalogue; a code without a case
// of its own is shown by number, e.g. an unlisted 1234 gives "system error 1234".
std::string SystemReason(uint32_t error) {
  switch (error) {
    case 2: return Say(Message::NoSuchFile);
    case 3: return Say(Message::NoSuchFolder);
    case 5: return Say(Message::AccessDenied);
    case SharingViolationError: return Say(Message::InUse);
    case FileExistsError: return Say(Message::FileExists);
    case DiskFullError: return Say(Message::DiskFull);
    case PositionOutOfRangeError: return Say(Message::PositionOutOfRange);
    case 206: return Say(Message::PathTooLong);
    case FileTooLargeError: return Say(Message::FileTooLarge);
    case NotARegularFileError: return Say(Message::NotRegularFile);
    // An interruption reads as the same word the tool prints for a stopped run, in the user's
    // language.
    case InterruptedError: return Say(Message::Interrupted);
    // The code is shown in decimal, as to_string writes it.
    default: return Say(Message::SystemError, {std::to_string(error)});
  }
}
