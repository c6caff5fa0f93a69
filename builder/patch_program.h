// Patch programs: building one from the bare runtime and a package, loading
// the package a program carries (as the runtime does, in bounded memory), and
// telling what else the file holds.
#pragma once
#include <stdint.h>

#include <string>

#include "builder/payload_writer.h"

// The whole file at path; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& bytes);

// The one way the tool writes an output. To a new path or a regular file
// (a link followed to the file it names, the link kept): through a
// temporary file beside it, flushed, and a rename, so that a failure or an
// interruption leaves the previous file as it was and no partial one. To
// a FIFO or a character device: written through. "-" is standard output.
// A folder or any other kind of file is refused.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string& error);

// runtime + marker + payload, written atomically; false when the runtime
// cannot be read or carries a package already.
bool BuildPatchProgram(const std::string& runtimePath, const PackageDescription& package,
                       const std::string& outputPath, std::string& error);

// Loads the package of a patch program into patchPackage with the runtime's
// own reader, in bounded memory; false with a message that names the file.
bool LoadPatchProgram(const std::string& path, std::string& error);

// patchPackage as a description (texts unscrambled, as the runtime sees them).
PackageDescription DescribeLoadedPackage();

struct InspectedProgram {
  bool hasPackage = false;
  int64_t markerOffset = -1;
  int64_t payloadBytes = 0;          // bytes the package takes behind the marker
  int64_t trailingBytes = 0;         // bytes after it
  bool trailingIsSignature = false;  // they are the Authenticode certificate table
  bool damaged = false;              // the payload ends early or is cut; see damage
  std::string damage;
  int declaredTargets = 0;
  PackageDescription package;  // what the runtime reads, texts as stored (CP936)
};

// Reads path with the runtime's locator and reader. False (with error) when
// the file cannot be read, or when its package is too large for the runtime.
bool InspectProgram(const std::string& path, InspectedProgram& result, std::string& error);

std::string InspectionText(const std::string& path, const InspectedProgram& result);
std::string InspectionJson(const std::string& path, const InspectedProgram& result);
