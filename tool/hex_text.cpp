#include "tool/hex_text.h"

#include <cctype>
#include <cstdio>
#include <sstream>

bool ParseHexBytes(const std::string& text, std::string& bytes, HexRole role, std::string* why) {
  bytes.clear();
  std::istringstream in(text);
  std::string pair;
  auto fail = [&](const std::string& message) {
    if (why) *why = message;
    return false;
  };
  while (in >> pair) {
    if (pair == "??" || pair == "*") {
      bool allowed = pair == "??" ? role != HexPlain : role == HexWildcardPattern;
      if (!allowed)
        return fail("\"" + pair + "\" is a wildcard, and wildcards belong only to " +
                    std::string(pair == "*" ? "the patterns" : "the patterns and data") +
                    " of replace_first_wildcard and replace_all_wildcard; use one of those kinds, or write the byte "
                    "itself as " + (pair == "*" ? "2A" : "3F"));
      bytes += pair == "??" ? '?' : '*';
      continue;
    }
    if (pair.size() != 2 || !isxdigit((unsigned char)pair[0]) || !isxdigit((unsigned char)pair[1]))
      return fail("must be hex byte pairs such as \"48 8B 05\"" +
                  std::string(role == HexPlain ? "" : ", with ?? for any byte") + "; \"" + pair + "\" is not one");
    char byte = char(std::stoi(pair, nullptr, 16));
    if (role == HexWildcardPattern && (byte == '?' || byte == '*'))
      return fail(pair + " is the byte \"" + std::string(1, byte) + "\", which the patch program takes as a wildcard in " +
                  "this kind's pattern (" + (byte == '?' ? "any one byte" : "any run of bytes") +
                  "); write " + (byte == '?' ? "??" : "*") + " if a wildcard is meant; a search for the byte itself needs a "
                  "kind without wildcards");
    if (role == HexWildcardData && byte == '?')
      return fail("3F is the byte \"?\", which the patch program takes as \"keep the file's byte\" in this kind's "
                  "data; write ?? if that is meant; writing the byte itself needs a kind without wildcards");
    bytes += byte;
  }
  return true;
}

std::string FormatHex(const std::string& bytes, HexRole role) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    if (role != HexPlain && c == '?') {
      out += "??";
    } else if (role == HexWildcardPattern && c == '*') {
      out += "*";
    } else {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string FormatCrc(uint32_t crc) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", crc);
  return text;
}

std::string HexEscape(unsigned char byte) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\x%02X", byte);
  return escape;
}
