// UTF-8 paths in the wide form the file layer opens them by (provided by
// file_names_wide.cpp, for the tool): UTF-16, absolute, with the \\?\ prefix
// so that paths longer than 260 characters work.
#pragma once
#include <string>

std::wstring WideText(const char* utf8);
std::wstring WidePath(const char* utf8);
