/*
 * Builds patch programs by appending the marker and a written payload to a bare runtime, and
 * inspects existing programs by loading their package with the runtime's own loader.
 * InspectProgram turns the loaded PatchPackage into a PackageDescription through DescribePackage.
 * It then writes that description back with WritePayload to measure how many stored bytes the
 * package takes, reads the declared target count straight from the file to judge damage, and
 * checks the PE certificate table to tell a signature from other trailing bytes. InspectionText
 * and InspectionJson only format an InspectedProgram that InspectProgram filled, and the
 * ProgramPackage it fills owns the loaded entries until it is destroyed.
 */
#include "tool/patch_program.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cerrno>
#include <cstring>

#include "tool/codepage.h"
#include "tool/messages.h"
#include "tool/tool_system.h"
#include "engine/patch_file.h"
#include "platform/file_io.h"
#include "tool/package_description.h"
#include "package/package_model.h"
#include "package/payload_reader.h"

namespace {

// Built from the stored length, not a terminator, so embedded zero bytes are kept.
std::string Text(const ShortText& text) { return std::string(text.bytes, text.length); }

// Reads a little-endian 32-bit value; a read that would run past the buffer gives 0, which the
// callers treat as no header or no table.
uint32_t Little32(const std::string& bytes, size_t at) {
  if (at + 4 > bytes.size()) return 0;
  return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 | uint32_t(uint8_t(bytes[at + 2])) << 16 |
         uint32_t(uint8_t(bytes[at + 3])) << 24;
}

// Where the PE's certificate table (its Authenticode signature) starts, or 0.
// Reads the PE headers from the file's first bytes; fileSize bounds the table.
uint64_t SignatureOffset(const std::string& image, uint64_t fileSize) {
  // The PE standard keeps the offset of the "PE\0\0" header at 0x3C; image holds only the file's
  // first bytes, so a header beyond them gives 0.
  uint32_t header = Little32(image, 0x3C);
  if (header + 24 > image.size() || image.compare(header, 4, std::string("PE\0\0", 4)) != 0) return 0;
  size_t optional = header + 24;
  uint16_t magic = uint16_t(uint8_t(image[optional]) | uint8_t(image[optional + 1]) << 8);
  // The data directories follow the optional header's fixed fields, which are 112 bytes long for
  // the PE32+ magic 0x20B and 96 otherwise.
  size_t directories = optional + (magic == 0x20B ? 112 : 96);
  uint32_t offset = Little32(image, directories + 4 * 8);  // entry 4: the certificate table
  uint32_t size = Little32(image, directories + 4 * 8 + 4);
  // A table that would reach past the end of the file is not taken as one.
  return size != 0 && uint64_t(offset) + size <= fileSize ? offset : 0;
}

std::string HexBytes(const std::string& bytes) { return FormatHex(bytes, HexPlain); }

// Up to count bytes of the file at `at`.
std::string ReadSpan(const std::string& path, int64_t at, size_t count) {
  // The buffer is cut to what was actually read: a failed open or read gives an empty string, and
  // a read at the end of the file gives fewer bytes.
  std::string bytes(count, '\0');
  FileHandle handle = OpenFileForReading(path.c_str());
  int32_t got = 0;
  if (handle) {
    SystemFile file(handle);
    if (!file.Read(at, &bytes[0], int32_t(count), &got)) got = 0;
    CloseFile(handle);
  }
  bytes.resize(size_t(got));
  return bytes;
}

}  // namespace

// Zeroed so that the destructor's release starts from an all-zero package even when nothing was
// ever loaded into it.
ProgramPackage::ProgramPackage() { memset(&value, 0, sizeof value); }

ProgramPackage::~ProgramPackage() { ReleasePackage(value); }

PackageDescription DescribePackage(const PatchPackage& p) {
  PackageDescription package;
  package.reservedByte = p.reservedByte;
  package.textsScrambled = p.textsScrambled;
  package.windowCaption = Text(p.windowCaption);
  package.titleText = Text(p.titleText);
  package.descriptionText = Text(p.descriptionText);
  package.aboutText = Text(p.aboutText);
  package.link1Caption = Text(p.link1Caption);
  package.link1Target = Text(p.link1Target);
  package.link2Caption = Text(p.link2Caption);
  package.link2Target = Text(p.link2Target);
  for (int i = 0; i < p.targetCount; i++) {
    const TargetRecord& t = p.targets[i];
    TargetDescription target;
    target.fileName = Text(t.fileName);
    target.expectedSize = t.expectedSize;
    target.sizeText = Text(t.sizeText);
    target.dateText = Text(t.dateText);
    target.fileFilter = Text(t.fileFilter);
    target.expectedCrc = t.expectedCrc;
    target.checkSize = t.checkSize;
    target.checkCrc = t.checkCrc;
    target.hasDate = t.hasDate;
    target.reservedFlag = t.reservedFlag;
    target.reservedText = Text(t.reservedText);
    // A zero or negative stored count is kept as an override, so that writing this description
    // again gives the same count bytes the reader took, which InspectProgram relies on to measure
    // the payload.
    if (t.entryCount <= 0) {
      target.overrideEntryCount = true;
      target.entryCount = t.entryCount;
    }
    for (int32_t e = 0; e < t.entryCount; e++)
      target.entries.push_back({t.entries[e].kind, t.entries[e].offset, Text(t.entries[e].data), Text(t.entries[e].pattern)});
    package.targets.push_back(target);
  }
  return package;
}

bool BuildPatchProgram(const std::string& runtimePath, const PackageDescription& package,
                       const std::string& outputPath, std::string& error) {
  std::string bytes;
  if (!ReadWholeFile(runtimePath, bytes)) {
    error = Say(Message::RuntimeUnreadable, {runtimePath});
    return false;
  }
  // Only the two-byte DOS signature is checked here.
  if (bytes.size() < 2 || bytes.compare(0, 2, "MZ") != 0) {
    error = Say(Message::NotWindowsProgram, {runtimePath});
    return false;
  }
  // A runtime that already holds the marker text is refused before anything is appended.
  if (bytes.find(PayloadMarkerText) != std::string::npos) {
    error = Say(Message::RuntimeHasPackage, {runtimePath});
    return false;
  }
  // Marker, then payload, directly after the runtime's last byte.
  bytes += PayloadMarkerText;
  bytes += WritePayload(package);
  return WriteFileAtomically(outputPath, bytes, error);
}

// Why a program's package did not load; empty when it did.
static std::string LoadFailure(const std::string& path, PackageLoadStatus status) {
  switch (status) {
    case PackageLoaded: return "";
    case ProgramUnreadable: return Say(Message::CannotReadBecause, {path, SystemReason(LastFileError())});
    case NoPackageFound: return Say(Message::NoPackage, {path});
    case NoCompleteTarget: return Say(Message::NoCompleteTarget, {path});
    case TooManyEntries:
      return Say(Message::TooManyEntries,
                 {path, std::to_string(MaxPackageEntries)});
  }
  // Reached only for a status the switch does not name; the bare path is returned so the message
  // is never empty.
  return path;
}

bool InspectProgram(const std::string& path, ProgramPackage& loadedPackage, InspectedProgram& result,
                    std::string& error) {
  // Reset first, so nothing from an earlier inspection is left behind, above all when the file
  // turns out to hold no package.
  result = InspectedProgram();
  FileFacts facts = FactsOf(path);
  if (!facts.regular) {
    error = Say(Message::CannotReadBecause, {path, SystemReason(facts.exists ? NotARegularFileError : 2)});
    return false;
  }
  PackageLoadStatus loaded = LoadProgramPackage(path.c_str(), ScanFromEnd, loadedPackage.value, MaxPackageEntries,
                                                &loadedPackage.payloadOffset);
  int32_t payloadOffset = loadedPackage.payloadOffset;
  if (loaded == ProgramUnreadable || loaded == TooManyEntries) {
    error = LoadFailure(path, loaded);
    return false;
  }
  // A file without a package is not an error: result keeps hasPackage false.
  if (loaded == NoPackageFound) return true;
  // With no complete target the loader keeps nothing: the header is read
  // again, so that what is left of the package is shown and judged.
  if (loaded == NoCompleteTarget) ReadPackage(path.c_str(), payloadOffset, loadedPackage.value, MaxPackageEntries);
  result.hasPackage = true;
  result.markerOffset = payloadOffset - 12;
  result.package = DescribePackage(loadedPackage.value);

  // The package as read, written again, is exactly the bytes the reader
  // took; what follows them is trailing bytes. Fewer complete targets than
  // the payload declares is damage.
  int64_t stored = facts.size - payloadOffset;
  std::string reread = WritePayload(result.package);
  // The target count follows the two header bytes and the eight texts, each stored as a length
  // byte and its bytes; with all eight texts empty it sits at 2 + 8 = 10 bytes after the payload's
  // start.
  int64_t countAt = 2;
  for (const std::string* text : {&result.package.windowCaption, &result.package.titleText,
                                  &result.package.descriptionText, &result.package.aboutText,
                                  &result.package.link1Caption, &result.package.link1Target,
                                  &result.package.link2Caption, &result.package.link2Target})
    countAt += 1 + int64_t(text->size());
  std::string count = ReadSpan(path, payloadOffset + countAt, 1);
  // Read from the file, not from the loaded package, because the loader keeps only the targets it
  // read whole.
  result.declaredTargets = count.empty() ? 0 : uint8_t(count[0]);
  int complete = int(result.package.targets.size());
  if (count.empty()) {
    result.damaged = true;
    result.damage = Say(Message::DamageHeaderCut);
  } else if (result.declaredTargets > 16) {
    result.damaged = true;
    result.damage = Say(Message::DamageTooManyTargets, {std::to_string(result.declaredTargets)});
  } else if (result.declaredTargets == 0) {
    result.damaged = true;
    result.damage = Say(Message::DamageNoTargets);
  } else if (result.declaredTargets > complete) {
    result.damaged = true;
    result.damage = Say(Message::DamageEndsEarly, {std::to_string(result.declaredTargets), std::to_string(complete)});
  }
  // A damaged payload is taken to run to the end of the file, so it has no trailing bytes;
  // otherwise the rewritten size is used. For example, 900 stored bytes and a rewrite of 860 give
  // 40 trailing bytes.
  result.payloadBytes = result.damaged ? stored : int64_t(reread.size());
  result.trailingBytes = stored - result.payloadBytes;
  uint64_t signature = SignatureOffset(ReadSpan(path, 0, 4096), uint64_t(facts.size));
  uint64_t packageEnd = uint64_t(payloadOffset + result.payloadBytes);
  // The trailing bytes count as a signature when the certificate table starts at the package's end
  // or less than 8 bytes after it; with the package ending at 5000, a table at 5003 qualifies and
  // one at 5010 does not.
  result.trailingIsSignature = result.trailingBytes > 0 && signature >= packageEnd && signature - packageEnd < 8;
  return true;
}

std::string InspectionText(const std::string& path, const InspectedProgram& r) {
  if (!r.hasPackage) return Say(Message::InspectNoPackage, {path}) + "\n";
  const PackageDescription& p = r.package;
  std::vector<std::string> lines;
  auto line = [&](Message id, const std::vector<std::string>& values) { lines.push_back(Say(id, values)); };
  line(p.textsScrambled ? Message::InspectPackageAtScrambled : Message::InspectPackageAt,
       {path, std::to_string(r.markerOffset), std::to_string(r.payloadBytes)});
  if (r.damaged) line(Message::InspectDamaged, {r.damage});
  if (r.trailingBytes > 0)
    line(r.trailingIsSignature ? Message::InspectTrailingSignature : Message::InspectTrailing,
         {std::to_string(r.trailingBytes)});
  line(Message::InspectCaption, {ShownText(p.windowCaption)});
  line(Message::InspectTitle, {ShownText(p.titleText)});
  line(Message::InspectDescription, {ShownText(p.descriptionText)});
  line(Message::InspectAbout, {ShownText(p.aboutText)});
  line(Message::InspectLink1, {ShownText(p.link1Caption), ShownText(p.link1Target)});
  line(Message::InspectLink2, {ShownText(p.link2Caption), ShownText(p.link2Target)});
  line(Message::InspectTargets, {std::to_string(p.targets.size())});
  for (size_t i = 0; i < p.targets.size(); i++) {
    const TargetDescription& t = p.targets[i];
    line(Message::InspectTarget, {std::to_string(i), ShownText(t.fileName)});
    line(t.checkSize ? Message::InspectSizeChecked : Message::InspectSizeUnchecked,
         {std::to_string(t.expectedSize), ShownText(t.sizeText)});
    line(t.checkCrc ? Message::InspectCrcChecked : Message::InspectCrcUnchecked, {FormatCrc(t.expectedCrc)});
    if (t.hasDate) line(Message::InspectDate, {ShownText(t.dateText)});
    else line(Message::InspectNoDate, {});
    line(Message::InspectFilter, {ShownText(t.fileFilter)});
    line(Message::InspectEntries, {std::to_string(t.entries.size())});
    for (size_t e = 0; e < t.entries.size(); e++) {
      const EntryDescription& entry = t.entries[e];
      // Kinds 0 to 5 have names; any other kind is shown with a generic label beside its number.
      std::string kind = entry.kind < 6 ? KindName(entry.kind) : Say(Message::InspectUnnamedKind);
      std::vector<std::string> values = {std::to_string(e), kind, std::to_string(entry.kind),
                                         std::to_string(entry.offset), HexBytes(entry.data)};
      // A kind 0 entry has no pattern, just as WritePayload stores none for it.
      if (entry.kind == 0) {
        line(Message::InspectEntry, values);
      } else {
        values.push_back(HexBytes(entry.pattern));
        line(Message::InspectEntryPattern, values);
      }
    }
  }
  std::string text;
  for (const std::string& each : lines) text += each + "\n";
  return text;
}

std::string InspectionJson(const std::string& path, const InspectedProgram& r) {
  using nlohmann::json;
  // Format 2: the keys of the package description (snake_case), CRCs as the
  // same eight hex digits, texts as UTF-8 (bytes that are no code page 936
  // text as \xNN).
  json out = {{"format", 2}, {"file", path}, {"has_package", r.hasPackage}};
  if (r.hasPackage) {
    const PackageDescription& p = r.package;
    out["marker_offset"] = r.markerOffset;
    out["payload_bytes"] = r.payloadBytes;
    out["trailing_bytes"] = r.trailingBytes;
    out["trailing_is_signature"] = r.trailingIsSignature;
    out["damaged"] = r.damaged;
    if (r.damaged) out["damage"] = r.damage;
    out["declared_targets"] = r.declaredTargets;
    out["scrambled"] = p.textsScrambled != 0;
    out["reserved_byte"] = p.reservedByte;
    out["caption"] = Cp936ToUtf8(p.windowCaption);
    out["title"] = Cp936ToUtf8(p.titleText);
    out["description"] = Cp936ToUtf8(p.descriptionText);
    out["about"] = Cp936ToUtf8(p.aboutText);
    out["link1"] = {{"caption", Cp936ToUtf8(p.link1Caption)}, {"target", Cp936ToUtf8(p.link1Target)}};
    out["link2"] = {{"caption", Cp936ToUtf8(p.link2Caption)}, {"target", Cp936ToUtf8(p.link2Target)}};
    out["target"] = json::array();
    for (const TargetDescription& t : p.targets) {
      json target = {{"file_name", Cp936ToUtf8(t.fileName)}, {"expected_size", t.expectedSize},
                     {"size_text", Cp936ToUtf8(t.sizeText)}, {"date_text", Cp936ToUtf8(t.dateText)},
                     {"file_filter", Cp936ToUtf8(t.fileFilter)}, {"expected_crc", FormatCrc(t.expectedCrc)},
                     {"check_size", t.checkSize != 0}, {"check_crc", t.checkCrc != 0}, {"has_date", t.hasDate != 0},
                     {"reserved_flag", t.reservedFlag}, {"reserved_text", Cp936ToUtf8(t.reservedText)}};
      target["entry"] = json::array();
      for (const EntryDescription& e : t.entries) {
        // A named kind is written as its name, any other as the bare number, so readers of the
        // JSON must accept both.
        json entry = {{"kind", e.kind < 6 ? json(KindName(e.kind)) : json(e.kind)}, {"offset", e.offset},
                      {"data", HexBytes(e.data)}};
        if (e.kind != 0) entry["pattern"] = HexBytes(e.pattern);
        target["entry"].push_back(entry);
      }
      out["target"].push_back(target);
    }
  }
  // Indented by two spaces, with a final newline like the text form.
  return out.dump(2) + "\n";
}

std::string DefaultRuntime() {
  // With no '/' in the tool's path, find_last_of gives npos and the +1 wraps to 0, so the folder
  // is empty and the candidates are tried as relative paths.
  std::string tool = ToolExecutablePath(), folder = tool.substr(0, tool.find_last_of('/') + 1);
  // Tried in this order; the first that is a regular file wins.
  for (const char* candidate : {"quillbrand-runtime.exe", "../share/quillbrand/quillbrand-runtime.exe",
                                "../../dist/quillbrand-runtime.exe", "../win32/quillbrand-runtime.exe"})
    if (FactsOf(folder + candidate).regular) return folder + candidate;
  // When none exists, the first candidate's path is still returned, so a later failure to read it
  // names a concrete file.
  return folder + "quillbrand-runtime.exe";
}
