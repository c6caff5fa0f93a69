// Portable packages: a target whose entries find their place by content, so
// that the patch still applies to another build of the file, where the code
// has moved.
//
// Each run of changed bytes becomes a replace_first entry: the changed bytes
// and the shortest context around them that occurs exactly once in the
// original and in every other version given. Context bytes that differ among
// the versions (a relocated address, a build stamp) become "?" in a
// replace_first_wildcard pattern, whose data then keeps ("?") every byte it
// does not change. A run that gets no such pattern within 255 bytes stays a
// write_at entry, and the target then keeps its size check.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "tool/payload_writer.h"

// Where each entry of a portable target matched in one version of the file.
struct PortableVersion {
  std::string path;
  std::vector<int64_t> places;  // one per entry: where its pattern matched; -1 for write_at
};

struct PortableTarget {
  TargetDescription target;  // fileName and the texts are the caller's to fill
  std::vector<PortableVersion> versions;  // the original first, then each other version
  std::vector<int> contextLengths;        // per search entry: the pattern bytes besides those it changes
  std::vector<std::string> warnings;      // runs kept at their offset; wildcard patterns and their block chance
};

// The target that turns the file at originalPath into the one at
// patchedPath (of the same size) by content, unique in the original and in
// every file of otherPaths. Before it returns true it has applied the
// target with the runtime's engine, in memory, to the original (giving the
// patched file byte for byte) and to each other version (each entry found
// once, changing the same bytes relative to its match). False with error
// otherwise, or when a file cannot be read.
bool DerivePortableTarget(const std::string& originalPath, const std::string& patchedPath,
                          const std::vector<std::string>& otherPaths, PortableTarget& result, std::string& error);

// The window an entry of a search kind leaves behind where it matched: its
// pattern with its data written over it from the start ("?" in the data of a
// wildcard kind keeps the pattern's byte). Searching for it tells whether a
// file holds the patch already.
std::string PatchedWindow(const EntryDescription& entry);
