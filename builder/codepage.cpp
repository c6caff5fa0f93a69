#include "builder/codepage.h"

#include <cstdio>

#include "builder/tool_system.h"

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
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", (unsigned char)cp936[i]);
      out += escape;
      i++;
    }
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
