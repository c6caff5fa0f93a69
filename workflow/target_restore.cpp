/*
 * Writes a copy over an open target in place through a journal beside it. CopyThrough records the
 * target's size before, copies the source through the journal, sets the end to the source's size
 * and commits. On a failure after the journal has begun, it is rolled back, and its file is kept
 * only when that roll-back fails.
 */
#include "workflow/target_restore.h"

#include <string.h>

#include <string>

namespace {

// The copy through the journal; false with *error when it did not reach
// the file whole.
bool CopyThrough(PatchFile& file, PatchFile& source, JournaledFile& journal, uint32_t* error) {
  int64_t size = 0, sourceSize = 0;
  JournalHeader header;
  memset(&header, 0, sizeof header);
  if (!file.Size(&size) || !source.Size(&sourceSize)) {
    *error = file.Error() ? file.Error() : source.Error();
    return false;
  }
  header.sizeBefore = size;
  if (!journal.Begin(header) || !CopyFileContents(source, journal, error) || !journal.SetEnd(sourceSize) ||
      !journal.Commit()) {
    // An error CopyFileContents already set is kept.
    if (!*error) *error = journal.Error();
    return false;
  }
  return true;
}

}  // namespace

TargetRunResult OverwriteTarget(const char* path, PatchFile& file, PatchFile& source, const volatile int* stop) {
  TargetRunResult result;
  memset(&result, 0, sizeof result);
  // JournalFailed stays when no journal could be made, or when the copy failed before the journal
  // began.
  result.status = JournalFailed;
  std::string journalPath = std::string(path) + JournalSuffix;
  FileHandle journalHandle = CreateNewFileForUpdate(journalPath.c_str());
  if (!journalHandle) {
    result.error = LastFileError();
    return result;
  }
  bool journalGoes = true;
  {
    SystemFile journalFile(journalHandle);
    JournaledFile journal(file, journalFile, stop);
    if (CopyThrough(file, source, journal, &result.error)) {
      result.status = Patched;
    } else if (journal.JournalLength() > 0) {  // begun: the file may have been changed
      result.status = PatchFailed;
      result.restored = journal.RollBack();
      // A journal whose roll-back failed is kept so that the next run's RecoverTarget can put the
      // file back.
      journalGoes = result.restored;
    }
  }
  CloseFile(journalHandle);
  if (journalGoes) RemoveFile(journalPath.c_str());
  return result;
}
