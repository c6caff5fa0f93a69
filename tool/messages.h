// The tool's message catalogue: every text it prints, by id, in the user's
// language: English, or Chinese when the locale (LC_ALL, then LC_MESSAGES,
// then LANG) names Chinese. "{}" marks where the next value goes; a
// translation that needs another order numbers them ("{2}", from 0).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

enum class Message : uint16_t {
  CannotOpenForPatching,
  SizeMismatch,
  CrcMismatch,
  CannotReadBecause,
  Patched,
  PatchedTruncated,
  PatchFailedPutBack,
  PatchFailedNotPutBack,
  PatchFailedNotPutBackBackup,
  NothingToPatch,
  BackupRequiredNotMade,
  AlreadyPatched,
  NoFileNamed,
  JournalFailed,
  JournalForeign,
  InterruptedPatchPutBack,
  NoInterruptedPatch,
  Interrupted,
  JournalLeadsOutOfFolder,
  CannotRead,
  RuntimeUnreadable,
  NotWindowsProgram,
  RuntimeHasPackage,
  NoCompleteTarget,
  TooManyEntries,
  WildcardWithoutAnyByte,
  MoreRanges,
  EntryPatternNotFound,
  EntryActivity,
  FolderRestoreNeedsPackage,
  PackageLargerThanNewFile,
  PackageLargerThanNewFiles,
  RestoreNeedsPackageOrForce,
  ReplacedKeptAs,
  OutputRefused,
  PackageDamaged,
  TargetLeadsOut,
  BackupExistsKept,
  BackupNotMade,
  BackupNamed,
  DryRunWouldChange,
  RangeBytes,
  RangeLength,
  DryRunCannotCompare,
  NoSuchFile,
  NoSuchFolder,
  AccessDenied,
  InUse,
  FileExists,
  DiskFull,
  PositionOutOfRange,
  PathTooLong,
  FileTooLarge,
  NotRegularFile,
  SystemError,
  NoSuchTarget,
  NoBackupAndRequireBackup,
  JsonAndToml,
  OutputIsInput,
  Built,
  DiffVerified,
  DiffShift,
  RestoredFrom,
  CannotRemove,
  NoBackupToRestore,
  BackupMismatch,
  BackupUncheckable,
  CannotRestore,
  UnknownCommandNearest,
  UnknownCommand,
  NoPackage,
  OnlyInNew,
  OnlyInOld,
  NamesNotCp936,
  TooManyFilesChanged,
  NoFileDiffers,
  FileChanged,
  NameWithFolders,
  TargetNamesNoFile,
  FolderTargetFailedChecks,
  PutBackAsItWas,
  FolderLeftAsItWas,
  CannotWrite,
  ChecksumPhase,
  EntryPhase,
  DiffPhase,
  Count
};

// Whether the messages are Chinese; decided once from the environment.
bool ChineseMessages();

// The message's text in English or in Chinese, as the catalogue holds it.
const char* MessageText(Message id, bool chinese);

// The message in the user's language with the values filled in.
std::string Say(Message id, const std::vector<std::string>& values = {});

// The system's reason for an error code of the platform layer.
std::string SystemReason(uint32_t error);
