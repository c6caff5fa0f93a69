// Process services for the Windows console tool: it has no resources and no
// window, so the payload marker comes from the built-in string table and a
// fatal error is written to the standard error.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "platform/process.h"
#include "platform/runtime_error_text.h"
#include "platform/string_table.h"

void GetOwnProgramPath(char* buffer, int32_t capacity) {
  DWORD n = GetModuleFileNameA(nullptr, buffer, DWORD(capacity));
  if (n == 0 || n >= DWORD(capacity)) buffer[0] = 0;
}

const char* GetProcessCommandLine() { return GetCommandLineA(); }

int32_t LoadStringResource(uint32_t id, char* buffer, int32_t capacity) {
  return LoadBuiltInString(id, buffer, capacity);
}

void FatalRuntimeError(uint32_t errorNumber, uint32_t location) {
  char text[40];
  FormatRuntimeErrorText(errorNumber, location, text);
  fprintf(stderr, "quillbrand: %s\n", text);
  fflush(stderr);
  ExitProcess(errorNumber);
}

void* AllocateOrDie(uint32_t bytes) {
  void* block = malloc(bytes ? bytes : 1);
  if (!block) FatalRuntimeError(OutOfMemoryError, FatalAtOutOfMemory);
  return block;
}

void ReleaseMemory(void* block) { free(block); }
