// Between the UTF-8 that people write and the code page 936 bytes the
// runtime shows.
#pragma once
#include <string>

// False when some character has no CP936 form.
bool Utf8ToCp936(const std::string& utf8, std::string& cp936);
// Bytes that are not valid CP936 come out as \xNN escapes.
std::string Cp936ToUtf8(const std::string& cp936);
// A package's text for a terminal: Cp936ToUtf8, with control characters
// (C0, DEL and C1, line breaks included) as \r, \n, \t or \xNN, so that no
// package can move the cursor, recolour or retitle the user's terminal.
std::string ShownText(const std::string& cp936);
// True (with its UTF-8 form) when the bytes are code page 936 text that
// converts back to exactly the same bytes.
bool Cp936Exact(const std::string& cp936, std::string& utf8);
