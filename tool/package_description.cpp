/*
 * Reads a TOML package description into a PackageDescription, checking each key, type and range,
 * and writes a description back as TOML. ReadPackageFile loads the text from a file or standard
 * input, parses it with toml++, and hands the table to Reader. Reader::Package walks the top-level
 * keys, the links, the targets and their entries, and every helper stops at the first problem it
 * finds, leaving its message in the caller's error string. CheckPackage then applies the runtime's
 * limits, which includes building the payload and searching it for the marker text. PackageToToml
 * emits the same keys, using the "_hex" form for any text that would not convert back unchanged.
 */
#include "tool/package_description.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "tool/codepage.h"
#include "tool/messages.h"
#include "tool/output_file.h"
#include "tool/tool_system.h"
#include "package/payload_reader.h"

namespace {

// The index of each name is the stored kind number, so write_at is 0 and truncate_at is 5. Kind
// and KindName both map through this order, so reordering it changes what a stored number means.
const char* const kindNames[] = {"write_at",           "replace_first",       "replace_all",
                                 "replace_first_wildcard", "replace_all_wildcard", "truncate_at"};

// Kinds 3 and 4 are the two wildcard names in kindNames. Their data and pattern are parsed and
// formatted with the wildcard hex roles instead of plain hex.
bool IsWildcardKind(uint8_t kind) { return kind == 3 || kind == 4; }

// The keys each table may hold.
const std::vector<std::string> packageKeys = {
    "scrambled", "reserved_byte", "caption", "title", "description", "about", "link1", "link2", "target",
    "caption_hex", "title_hex", "description_hex", "about_hex"};
// Links accept "_hex" forms because Text looks up key + "_hex" next to each key.
const std::vector<std::string> linkKeys = {"caption", "target", "caption_hex", "target_hex"};
const std::vector<std::string> targetKeys = {
    "file_name", "expected_size", "size_text", "date_text", "file_filter", "expected_crc", "check_size",
    "check_crc", "has_date", "reserved_flag", "reserved_text", "entry", "entry_count", "file_name_hex",
    "size_text_hex", "date_text_hex", "file_filter_hex", "reserved_text_hex"};
// data_text and pattern_text are read by Bytes. data and pattern are already hex, so they have no
// "_hex" forms.
const std::vector<std::string> entryKeys = {"kind", "offset", "data", "data_text", "pattern", "pattern_text"};

// Levenshtein distance kept in one row: row[j] holds the distance from the first i bytes of a to
// the first j bytes of b, and diagonal carries the previous row's row[j-1]. For example, "titel"
// against "title" gives 2, from two substitutions.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) row[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Holds the build options and a reference to the caller's error string. Every method returns false
// right after Fail sets that string, so reading stops at the first problem found.
struct Reader {
  const BuildOptions& options;
  std::string& error;

  // field is a dotted path such as "target[0].entry[2].kind", so the message points at the exact
  // value.
  bool Fail(const std::string& field, const std::string& what) {
    error = Say(Message::FieldProblem, {field, what});
    return false;
  }

  // Every key of the table is one it may hold; otherwise an error that
  // names the key, its line and the nearest known key.
  bool KnownKeys(const toml::table& table, const std::vector<std::string>& known, const std::string& where) {
    // The loop returns on the first unknown key, so each call reports at most one.
    for (const auto& [key, node] : table) {
      std::string name(key.str());
      if (std::find(known.begin(), known.end(), name) != known.end()) continue;
      std::string nearest = NearestWord(name, known);
      // The line comes from the source region toml++ records for the node.
      std::string place = Say(Message::LineNumber, {std::to_string(node.source().begin.line)});
      // Inside a sub-table the line is combined with the field path, so the message names both.
      if (!where.empty()) place = Say(Message::FieldProblem, {place, where});
      return Fail(place, nearest.empty() ? Say(Message::UnknownKey, {name})
                                         : Say(Message::UnknownKeyNearest, {name, nearest}));
    }
    return true;
  }

  // A text: a string (UTF-8, stored in code page 936), or its bytes in hex
  // under the key with "_hex" (for bytes that are no code page 936 text).
  bool Text(const toml::table& table, const std::string& key, const std::string& field, std::string& out) {
    // A missing key leaves out empty and still succeeds, so the text is optional.
    out.clear();
    const toml::node* hex = table.get(key + "_hex");
    const toml::node* node = table.get(key);
    // Giving both forms is an error rather than letting one of them win.
    if (hex && node) return Fail(field, Say(Message::GiveEither, {key, key + "_hex"}));
    if (hex) {
      const auto* value = hex->as_string();
      // Hex bytes are stored exactly as given, with no code page conversion.
      if (!value || !ParseHexBytes(value->get(), out, HexPlain))
        return Fail(field + "_hex", Say(Message::NotHexPairs));
      return true;
    }
    if (!node) return true;
    const auto* value = node->as_string();
    if (!value) return Fail(field, Say(Message::NotText));
    if (!Utf8ToCp936(value->get(), out)) return Fail(field, Say(Message::NotCp936));
    return true;
  }

  // data or pattern of an entry: hex, or a text under key + "_text".
  bool Bytes(const toml::table& table, const char* key, const std::string& field, HexRole role, std::string& out) {
    std::string textKey = std::string(key) + "_text";
    // As in Text, giving both the hex and the text form of a value is refused.
    if (table.contains(key) && table.contains(textKey)) return Fail(field, Say(Message::GiveEither, {key, textKey}));
    if (table.contains(textKey)) {
      if (!Text(table, textKey, field, out)) return false;
      // In a wildcard kind the program reads "?" (and "*" in a pattern) of
      // the text as wildcards, which the text does not show.
      const char* wild = role == HexWildcardPattern ? "?*" : role == HexWildcardData ? "?" : "";
      // For example, replace_all_wildcard with pattern_text "a?b" fails, naming '?' and "pattern",
      // because the runtime would read that byte as a wildcard.
      if (*wild && out.find_first_of(wild) != std::string::npos)
        return Fail(field + "_text", Say(Message::WildcardInText, {std::string(1, out[out.find_first_of(wild)]), key}));
      return true;
    }
    out.clear();
    const toml::node* node = table.get(key);
    if (!node) return true;
    const auto* value = node->as_string();
    if (!value) return Fail(field, Say(Message::NotHexPairs));
    std::string why;
    // ParseHexBytes fills why with its own reason, which becomes the message for this field.
    if (!ParseHexBytes(value->get(), out, role, &why)) return Fail(field, why);
    return true;
  }

  // The range is checked on the 64-bit value before the cast to T, so out never wraps as long as
  // low..high fits T. For example, reserved_byte = 256 fails against 0..255. An absent key leaves
  // out unchanged, so the struct's defaults stand.
  template <typename T>
  bool Number(const toml::table& table, const char* key, const std::string& field, int64_t low, int64_t high, T& out) {
    const toml::node* node = table.get(key);
    if (!node) return true;
    const auto* value = node->as_integer();
    if (!value || value->get() < low || value->get() > high)
      return Fail(field, Say(Message::NotWholeNumber, {std::to_string(low), std::to_string(high)}));
    out = T(value->get());
    return true;
  }

  // Accepts true or false, or a whole number from 0 to 255. The number form is how PackageToToml
  // writes these flags (check_size = 1), so its output reads back.
  bool Flag(const toml::table& table, const char* key, const std::string& field, uint8_t& out) {
    const toml::node* node = table.get(key);
    if (!node) return true;
    if (const auto* value = node->as_boolean()) {
      out = value->get() ? 1 : 0;
      return true;
    }
    return Number(table, key, field, 0, 255, out);
  }

  bool Crc(const toml::table& table, const std::string& field, uint32_t& out) {
    const toml::node* node = table.get("expected_crc");
    if (!node) return true;
    const auto* text = node->as_string();
    const std::string digits = text ? text->get() : "";
    // Only a string of exactly 8 hex digits passes. A TOML integer also fails, because digits is
    // then empty.
    bool hex = digits.size() == 8 && std::all_of(digits.begin(), digits.end(), [](char c) { return isxdigit((unsigned char)c); });
    if (!hex) return Fail(field, Say(Message::NotCrcText));
    // Eight hex digits always fit 32 bits, so "CBF43926" becomes 0xCBF43926 with nothing lost.
    out = uint32_t(std::strtoul(digits.c_str(), nullptr, 16));
    return true;
  }

  // kind is required. A name becomes its index in kindNames, and an unknown name fails without
  // falling back to a number. A bare number from 0 to 255 is accepted here and checked later by
  // CheckPackage against allowUnnamedKinds.
  bool Kind(const toml::table& table, const std::string& field, uint8_t& out) {
    const toml::node* node = table.get("kind");
    if (!node) return Fail(field, Say(Message::IsMissing));
    if (const auto* name = node->as_string()) {
      for (unsigned k = 0; k < 6; k++)
        if (name->get() == kindNames[k]) {
          out = uint8_t(k);
          return true;
        }
      return Fail(field, Say(Message::UnknownKind, {name->get()}));
    }
    return Number(table, "kind", field, 0, 255, out);
  }

  bool Entry(const toml::table& table, const std::string& field, EntryDescription& entry) {
    if (!KnownKeys(table, entryKeys, field)) return false;
    // Kind is read before data and pattern because the hex role for both depends on whether the
    // kind is a wildcard kind.
    if (!Kind(table, field + ".kind", entry.kind)) return false;
    if (!table.contains("offset")) return Fail(field + ".offset", Say(Message::IsMissing));
    if (!Number(table, "offset", field + ".offset", 0, 0x7FFFFFFF, entry.offset)) return false;
    bool wildcard = IsWildcardKind(entry.kind);
    if (!Bytes(table, "data", field + ".data", wildcard ? HexWildcardData : HexPlain, entry.data)) return false;
    if (!Bytes(table, "pattern", field + ".pattern", wildcard ? HexWildcardPattern : HexPlain, entry.pattern))
      return false;
    // write_at takes no pattern and the four search kinds need one. truncate_at and numbered kinds
    // are not checked here.
    if (entry.kind == 0 && !entry.pattern.empty()) return Fail(field + ".pattern", Say(Message::WriteAtTakesNoPattern));
    if (entry.kind >= 1 && entry.kind <= 4 && entry.pattern.empty())
      return Fail(field + ".pattern", Say(Message::SearchNeedsPattern));
    return true;
  }

  bool Target(const toml::table& table, const std::string& field, TargetDescription& target) {
    if (!KnownKeys(table, targetKeys, field)) return false;
    if (!Text(table, "file_name", field + ".file_name", target.fileName) ||
        !Number(table, "expected_size", field + ".expected_size", 0, 0x7FFFFFFF, target.expectedSize) ||
        !Text(table, "size_text", field + ".size_text", target.sizeText) ||
        !Text(table, "date_text", field + ".date_text", target.dateText) ||
        !Text(table, "file_filter", field + ".file_filter", target.fileFilter) ||
        !Crc(table, field + ".expected_crc", target.expectedCrc) ||
        !Flag(table, "check_size", field + ".check_size", target.checkSize) ||
        !Flag(table, "check_crc", field + ".check_crc", target.checkCrc) ||
        !Flag(table, "has_date", field + ".has_date", target.hasDate) ||
        !Number(table, "reserved_flag", field + ".reserved_flag", 0, 255, target.reservedFlag) ||
        !Text(table, "reserved_text", field + ".reserved_text", target.reservedText))
      return false;
    // A check flag needs its value given explicitly, even though the field has a default.
    if (target.checkSize && !table.contains("expected_size"))
      return Fail(field + ".check_size", Say(Message::CheckWithoutValue, {"expected_size"}));
    if (target.checkCrc && !table.contains("expected_crc"))
      return Fail(field + ".check_crc", Say(Message::CheckWithoutValue, {"expected_crc"}));
    if (const toml::node* entries = table.get("entry")) {
      const toml::array* list = entries->as_array();
      if (!list) return Fail(field + ".entry", Say(Message::NotTableList, {"target.entry"}));
      for (size_t i = 0; i < list->size(); i++) {
        const toml::table* entry = list->get(i)->as_table();
        std::string name = field + ".entry[" + std::to_string(i) + "]";
        if (!entry) return Fail(name, Say(Message::NotTable));
        // The entry is added before Entry fills it, so on failure a partly filled entry stays in
        // the list; reading stops there anyway.
        target.entries.emplace_back();
        if (!Entry(*entry, name, target.entries.back())) return false;
      }
    }
    if (table.contains("entry_count")) {
      // Only to describe a stored count of 0 or below exactly.
      if (!target.entries.empty()) return Fail(field + ".entry_count", Say(Message::EntryCountWithEntries));
      // The range runs from the smallest 32-bit value up to 0. The flag lets the writer store this
      // count in place of the entry list's size.
      if (!Number(table, "entry_count", field + ".entry_count", -0x7FFFFFFFll - 1, 0, target.entryCount)) return false;
      target.overrideEntryCount = true;
    }
    return true;
  }

  bool Link(const toml::table& table, const char* key, std::string& caption, std::string& target) {
    const toml::node* node = table.get(key);
    // An absent link leaves caption and target as they were, which is empty after ReadPackageFile
    // resets the package.
    if (!node) return true;
    const toml::table* link = node->as_table();
    if (!link) return Fail(key, Say(Message::NotLink));
    // The && chain stops at the first failing step, so only one error is set.
    return KnownKeys(*link, linkKeys, key) && Text(*link, "caption", std::string(key) + ".caption", caption) &&
           Text(*link, "target", std::string(key) + ".target", target);
  }

  bool Package(const toml::table& table, PackageDescription& package) {
    if (!KnownKeys(table, packageKeys, "")) return false;
    const toml::node* scrambled = table.get("scrambled");
    // scrambled must be a boolean, unlike the check flags, which also take numbers.
    if (scrambled && !scrambled->as_boolean()) return Fail("scrambled", Say(Message::NotBoolean));
    package.textsScrambled = scrambled && scrambled->as_boolean()->get() ? 1 : 0;
    if (!Number(table, "reserved_byte", "reserved_byte", 0, 255, package.reservedByte) ||
        !Text(table, "caption", "caption", package.windowCaption) || !Text(table, "title", "title", package.titleText) ||
        !Text(table, "description", "description", package.descriptionText) ||
        !Text(table, "about", "about", package.aboutText) ||
        !Link(table, "link1", package.link1Caption, package.link1Target) ||
        !Link(table, "link2", package.link2Caption, package.link2Target))
      return false;
    const toml::node* targets = table.get("target");
    const toml::array* list = targets ? targets->as_array() : nullptr;
    // A missing target key passes here. CheckPackage then rejects the empty target list.
    if (targets && !list) return Fail("target", Say(Message::NotTableList, {"target"}));
    for (size_t i = 0; list && i < list->size(); i++) {
      const toml::table* target = list->get(i)->as_table();
      std::string name = "target[" + std::to_string(i) + "]";
      if (!target) return Fail(name, Say(Message::NotTable));
      package.targets.emplace_back();
      if (!Target(*target, name, package.targets.back())) return false;
    }
    // Every field has been read before the runtime's limits are checked.
    return CheckPackage(package, options, error);
  }
};

// Returns true, with error set, when the text is over 255 bytes. Callers therefore write "if
// (TooLong(...)) return false".
bool TooLong(const std::string& bytes, const std::string& field, std::string& error) {
  if (bytes.size() <= 255) return false;
  error = Say(Message::FieldProblem, {field, Say(Message::TooLongText, {std::to_string(bytes.size())})});
  return true;
}

}  // namespace

std::string NearestWord(const std::string& word, const std::vector<std::string>& words) {
  std::string best;
  size_t bestDistance = word.size() / 2 + 2;  // farther than this is no likely typing slip
  for (const std::string& candidate : words) {
    size_t distance = EditDistance(word, candidate);
    // The strict < keeps the earlier word when two are equally near. For example, "titel" has a
    // limit of 5/2+2 = 4, and "title" at distance 2 is chosen.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = candidate;
    }
  }
  return best;
}

const char* KindName(unsigned kind) { return kind < 6 ? kindNames[kind] : ""; }

// This is public and works on any PackageDescription, not only on one from ReadPackageFile, so it
// repeats the length checks. The cheap field checks run first and the payload build runs last.
bool CheckPackage(const PackageDescription& package, const BuildOptions& options, std::string& error) {
  const std::pair<const std::string*, const char*> header[] = {
      {&package.windowCaption, "caption"},      {&package.titleText, "title"},
      {&package.descriptionText, "description"}, {&package.aboutText, "about"},
      {&package.link1Caption, "link1.caption"}, {&package.link1Target, "link1.target"},
      {&package.link2Caption, "link2.caption"}, {&package.link2Target, "link2.target"}};
  for (const auto& [text, name] : header)
    if (TooLong(*text, name, error)) return false;
  // A package needs 1 to 16 targets.
  if (package.targets.empty()) {
    error = Say(Message::FieldProblem, {"target", Say(Message::NoTarget)});
    return false;
  }
  if (package.targets.size() > 16) {
    error = Say(Message::FieldProblem, {"target", Say(Message::TooManyTargets, {std::to_string(package.targets.size())})});
    return false;
  }
  for (size_t t = 0; t < package.targets.size(); t++) {
    const TargetDescription& target = package.targets[t];
    std::string name = "target[" + std::to_string(t) + "]";
    const std::pair<const std::string*, const char*> texts[] = {
        {&target.fileName, ".file_name"},     {&target.sizeText, ".size_text"},
        {&target.dateText, ".date_text"},     {&target.fileFilter, ".file_filter"},
        {&target.reservedText, ".reserved_text"}};
    for (const auto& [text, field] : texts)
      if (TooLong(*text, name + field, error)) return false;
    for (size_t e = 0; e < target.entries.size(); e++) {
      const EntryDescription& entry = target.entries[e];
      std::string field = name + ".entry[" + std::to_string(e) + "]";
      // Kinds 6 to 255 can only come from a bare number in Kind, and they are let through only
      // when the options allow them.
      if (entry.kind > 5 && !options.allowUnnamedKinds) {
        error = Say(Message::FieldProblem, {field + ".kind", Say(Message::UnnamedKind, {std::to_string(entry.kind)})});
        return false;
      }
      if (TooLong(entry.data, field + ".data", error) || TooLong(entry.pattern, field + ".pattern", error)) return false;
    }
  }
  // MaxPackageEntries limits the total across all targets, not the count in each target.
  size_t entries = 0;
  for (const TargetDescription& target : package.targets) entries += target.entries.size();
  if (entries > size_t(MaxPackageEntries)) {
    error = Say(Message::PackageEntryLimit, {std::to_string(entries), std::to_string(MaxPackageEntries)});
    return false;
  }
  // The whole payload is built and searched for PayloadMarkerText; at is the byte offset reported
  // in the message.
  std::string payload = WritePayload(package);
  size_t at = payload.find(PayloadMarkerText);
  if (at != std::string::npos) {
    error = Say(package.textsScrambled ? Message::MarkerInPayload : Message::MarkerInPayloadScramble,
                {PayloadMarkerText, std::to_string(at)});
    return false;
  }
  return true;
}

bool ReadPackageFile(const std::string& path, const BuildOptions& options, PackageDescription& package,
                     std::string& error) {
  toml::table table;
  std::string text;
  // A path of "-" reads standard input.
  if (path == "-" ? !ReadStandardInput(text) : !ReadWholeFile(path, text)) {
    error = Say(Message::CannotRead, {path});
    return false;
  }
  try {
    // The path is passed as the source name, and the catch below turns a parse failure into a
    // message with its line.
    table = toml::parse(text, path);
  } catch (const toml::parse_error& failure) {
    error = Say(Message::TomlError, {path, std::to_string(failure.source().begin.line), std::string(failure.description())});
    return false;
  }
  Reader reader{options, error};
  package = PackageDescription();
  if (!reader.Package(table, package)) {
    // The whole message is prefixed with the path.
    error = Say(Message::FieldProblem, {path, error});
    return false;
  }
  return true;
}

namespace {

// A TOML basic string of the UTF-8 form of a code page 936 text.
std::string TomlString(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", c);
      out += escape;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// key = "text", or key_hex = "bytes" when the bytes are no code page 936
// text that would come back the same.
std::string TextLine(const std::string& key, const std::string& cp936) {
  std::string utf8, back;
  // Cp936Exact fills utf8 when the bytes convert to text and back unchanged. Otherwise the bytes
  // are written as hex under key + "_hex", which Text reads back as the same bytes.
  if (Cp936Exact(cp936, utf8)) return key + " = " + TomlString(utf8) + "\n";
  return key + "_hex = \"" + FormatHex(cp936, HexPlain) + "\"\n";
}

std::string InlineText(const std::string& key, const std::string& cp936) {
  std::string line = TextLine(key, cp936);
  // The trailing newline is dropped so the pair can sit inside an inline table.
  return line.substr(0, line.size() - 1);
}

}  // namespace

std::string PackageToToml(const PackageDescription& package) {
  std::ostringstream out;
  out << "scrambled = " << (package.textsScrambled ? "true" : "false") << "\n";
  out << "reserved_byte = " << unsigned(package.reservedByte) << "\n";
  out << TextLine("caption", package.windowCaption) << TextLine("title", package.titleText)
      << TextLine("description", package.descriptionText) << TextLine("about", package.aboutText);
  // Both links are always written, with empty texts when they are unset.
  out << "link1 = { " << InlineText("caption", package.link1Caption) << ", " << InlineText("target", package.link1Target)
      << " }\n";
  out << "link2 = { " << InlineText("caption", package.link2Caption) << ", " << InlineText("target", package.link2Target)
      << " }\n";
  for (const TargetDescription& target : package.targets) {
    // expected_size and expected_crc are always written, so check flags written as 1 still find
    // their values when read back.
    out << "\n[[target]]\n"
        << TextLine("file_name", target.fileName) << "expected_size = " << target.expectedSize << "\n"
        << "expected_crc = \"" << FormatCrc(target.expectedCrc) << "\"\n"
        << "check_size = " << unsigned(target.checkSize) << "\ncheck_crc = " << unsigned(target.checkCrc) << "\n"
        << TextLine("size_text", target.sizeText) << "has_date = " << unsigned(target.hasDate) << "\n"
        << TextLine("date_text", target.dateText) << TextLine("file_filter", target.fileFilter)
        << "reserved_flag = " << unsigned(target.reservedFlag) << "\n"
        << TextLine("reserved_text", target.reservedText);
    // entry_count is written only when there are no entries, which is the only case Target
    // accepts.
    if (target.overrideEntryCount && target.entries.empty()) out << "entry_count = " << target.entryCount << "\n";
    for (const EntryDescription& entry : target.entries) {
      bool wildcard = IsWildcardKind(entry.kind);
      out << "\n[[target.entry]]\nkind = ";
      // Named kinds are written as their names and others as bare numbers, matching the two forms
      // Kind accepts.
      if (entry.kind < 6) out << "\"" << KindName(entry.kind) << "\"";
      else out << unsigned(entry.kind);
      out << "\noffset = " << entry.offset << "\n";
      out << "data = \"" << FormatHex(entry.data, wildcard ? HexWildcardData : HexPlain) << "\"\n";
      // pattern is left out only for write_at, which Entry requires to have none.
      if (entry.kind != 0) out << "pattern = \"" << FormatHex(entry.pattern, wildcard ? HexWildcardPattern : HexPlain) << "\"\n";
    }
  }
  return out.str();
}
