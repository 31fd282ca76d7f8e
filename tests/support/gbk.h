#pragma once

#include <string>

// Converts UTF-8 text to the bytes of code page 936, independently of the code under test.
std::string Gbk(const std::string& utf8);
