#pragma once

#include <string>

// Converts UTF-8 text to the bytes of code page 936, and back, independently of the code under
// test.
std::string Gbk(const std::string& utf8);
std::string Utf8FromGbk(const std::string& gbk);
