// Bytes as hex text, the one way the tool writes and reads them: in
// descriptions, reports and escapes.
#pragma once
#include <stdint.h>

#include <string>

// What hex bytes stand for: plain bytes, or the pattern or data of a
// wildcard kind, where "??" is any byte ("keep" in data) and "*" (in
// patterns) any run; the bytes 3F and 2A themselves would be taken as those
// wildcards there, so they are refused in that form.
enum HexRole { HexPlain, HexWildcardPattern, HexWildcardData };

// "48 8B ?? 05" -> bytes; false (with why) for anything else.
bool ParseHexBytes(const std::string& text, std::string& bytes, HexRole role = HexPlain, std::string* why = nullptr);
// The inverse, in the same role: "48 8B ?? 05", with "*" for 2A in wildcard patterns.
std::string FormatHex(const std::string& bytes, HexRole role = HexPlain);

// A CRC-32 as eight upper-case hex digits, as descriptions and reports write it.
std::string FormatCrc(uint32_t crc);

// One byte as a C escape: "\\xAB".
std::string HexEscape(unsigned char byte);
