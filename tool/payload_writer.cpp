/*
 * Serialises a PackageDescription into payload bytes. The layout is two header bytes, eight
 * length-prefixed texts, a one-byte target count, and then for each target its fields and entries.
 * 32-bit numbers are written little-endian. Every text is cut to 255 bytes and, when the package's
 * texts are scrambled, passed through ScrambleText before its length byte is written.
 */
#include "tool/payload_writer.h"

#include "package/package_model.h"

std::string ScrambleText(const std::string& text) {
  std::string result = text;
  // Works on a copy, in place; for an empty text the count is zero.
  ScrambleBytes(&result[0], int32_t(result.size()));
  return result;
}

namespace {

struct PayloadBuilder {
  std::string bytes;
  bool scrambled;

  void Number8(uint8_t value) { bytes += char(value); }
  void Number32(uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes += char((value >> shift) & 0xFF);
  }
  void Text(const std::string& text) {
    // Cut before scrambling, so the length byte always matches the bytes stored: a 300-byte text
    // is stored as 255.
    std::string stored = text.substr(0, 255);
    if (scrambled) stored = ScrambleText(stored);
    Number8(uint8_t(stored.size()));
    bytes += stored;
  }
};

}  // namespace

std::string WritePayload(const PackageDescription& package) {
  PayloadBuilder out{std::string(), package.textsScrambled != 0};
  out.Number8(package.reservedByte);
  out.Number8(package.textsScrambled);
  for (const std::string* text : {&package.windowCaption, &package.titleText, &package.descriptionText,
                                  &package.aboutText, &package.link1Caption, &package.link1Target,
                                  &package.link2Caption, &package.link2Target})
    out.Text(*text);
  // The count is a single byte, so more than 255 targets would wrap.
  out.Number8(uint8_t(package.targets.size()));
  for (const TargetDescription& target : package.targets) {
    out.Text(target.fileName);
    out.Number32(uint32_t(target.expectedSize));
    out.Text(target.sizeText);
    out.Text(target.dateText);
    out.Text(target.fileFilter);
    out.Number32(target.expectedCrc);
    out.Number8(target.checkSize);
    out.Number8(target.checkCrc);
    out.Number8(target.hasDate);
    out.Number8(target.reservedFlag);
    out.Text(target.reservedText);
    // Stored counts are taken as unsigned here, so a negative override is written as its
    // two's-complement bytes.
    out.Number32(uint32_t(target.overrideEntryCount ? target.entryCount : int32_t(target.entries.size())));
    for (const EntryDescription& entry : target.entries) {
      out.Number8(entry.kind);
      out.Number32(uint32_t(entry.offset));
      out.Text(entry.data);
      if (entry.kind != 0) out.Text(entry.pattern);
    }
  }
  return out.bytes;
}
