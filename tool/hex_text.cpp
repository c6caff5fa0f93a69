#include "tool/hex_text.h"

#include <cctype>
#include <cstdio>
#include <sstream>

#include "tool/messages.h"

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
        return fail(Say(pair == "*" ? Message::WildcardRunOutsidePattern : Message::WildcardByteOutsideWildcardKind));
      bytes += pair == "??" ? '?' : '*';
      continue;
    }
    if (pair.size() != 2 || !isxdigit((unsigned char)pair[0]) || !isxdigit((unsigned char)pair[1]))
      return fail(Say(role == HexPlain ? Message::NotHexPair : Message::NotHexPairWildcard, {pair}));
    // Both characters are checked hex digits, so stoi cannot throw and the value fits one byte.
    char byte = char(std::stoi(pair, nullptr, 16));
    // Wildcards are stored as '?' and '*', so a literal 3F or 2A here would read back as a
    // wildcard.
    if (role == HexWildcardPattern && (byte == '?' || byte == '*'))
      return fail(Say(byte == '?' ? Message::AnyByteInPattern : Message::AnyRunInPattern));
    if (role == HexWildcardData && byte == '?') return fail(Say(Message::KeepByteInData));
    bytes += byte;
  }
  return true;
}

std::string FormatHex(const std::string& bytes, HexRole role) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    // In data, 2A stays the hex "2A", as the parser refuses * there.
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
