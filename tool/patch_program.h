// Patch programs: building one from the bare runtime and a package, loading
// the package a program carries (as the runtime does, in bounded memory), and
// telling what else the file holds.
#pragma once
#include <stdint.h>

#include <string>

#include "package/package_model.h"
#include "tool/output_file.h"
#include "tool/payload_writer.h"

// The runtime: beside the tool (as scripts/build lays out dist/), or where
// an installation puts it (PREFIX/share/quillbrand beside PREFIX/bin).
std::string DefaultRuntime();

// runtime + marker + payload, written atomically; false when the runtime
// cannot be read or carries a package already.
bool BuildPatchProgram(const std::string& runtimePath, const PackageDescription& package,
                       const std::string& outputPath, std::string& error);

// A package the runtime's own reader loaded, owned: its entries are
// released with it.
class ProgramPackage {
 public:
  ProgramPackage();
  ~ProgramPackage();
  ProgramPackage(const ProgramPackage&) = delete;
  ProgramPackage& operator=(const ProgramPackage&) = delete;
  PatchPackage value;
  int32_t payloadOffset = -1;  // the first byte after the marker
};

// A loaded package as a description (texts unscrambled, as the runtime sees them).
PackageDescription DescribePackage(const PatchPackage& package);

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

// Reads path with the runtime's locator and reader, in bounded memory, into
// package (left to the caller, to apply), and tells what the file holds.
// False (with a message that names the file) when it cannot be read, or
// when its package is too large for the runtime.
bool InspectProgram(const std::string& path, ProgramPackage& package, InspectedProgram& result, std::string& error);

std::string InspectionText(const std::string& path, const InspectedProgram& result);
std::string InspectionJson(const std::string& path, const InspectedProgram& result);
