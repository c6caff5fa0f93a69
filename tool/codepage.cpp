#include "tool/codepage.h"

#include "tool/hex_text.h"
#include "tool/tool_system.h"

bool Utf8ToCp936(const std::string& utf8, std::string& cp936) { return Cp936FromUtf8(utf8, cp936); }

std::string Cp936ToUtf8(const std::string& cp936) {
  std::string out;
  if (Utf8FromCp936(cp936, out)) return out;
  // Convert what converts, one character at a time, and escape the rest.
  out.clear();
  for (size_t i = 0; i < cp936.size();) {
    size_t width = (unsigned char)cp936[i] >= 0x81 && i + 1 < cp936.size() ? 2 : 1;
    std::string piece;
    if (Utf8FromCp936(cp936.substr(i, width), piece) && !piece.empty()) {
      out += piece;
      i += width;
    } else {
      out += HexEscape((unsigned char)cp936[i]);
      i++;
    }
  }
  return out;
}

std::string ShownText(const std::string& cp936) {
  std::string utf8 = Cp936ToUtf8(cp936), out;
  for (size_t i = 0; i < utf8.size(); i++) {
    unsigned char c = (unsigned char)utf8[i];
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    bool c1 = c == 0xC2 && i + 1 < utf8.size() && (unsigned char)utf8[i + 1] >= 0x80 && (unsigned char)utf8[i + 1] <= 0x9F;
    if (c >= 0x20 && c != 0x7F && !c1) {
      out += utf8[i];
      continue;
    }
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else out += HexEscape(c1 ? (unsigned char)utf8[++i] : c);
  }
  return out;
}

bool Cp936Exact(const std::string& cp936, std::string& utf8) {
  std::string back;
  // A NUL would end the text in the patch program's window functions, and
  // TOML strings cannot carry every byte: such texts are written in hex.
  if (cp936.find('\0') != std::string::npos) return false;
  return Utf8FromCp936(cp936, utf8) && Utf8ToCp936(utf8, back) && back == cp936;
}
