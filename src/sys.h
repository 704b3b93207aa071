// System-call helpers: error texts and whole-file reading.
#pragma once

#include <string>
#include <string_view>

// "OP PATH: reason", the reason being the system's text for err in lower case.
std::string errText(const char* op, std::string_view path, int err);

// Reads the file at path whole into data. On failure returns false and, when err is
// given, sets it to the error text (operation open or read). Never blocks on a FIFO.
bool readFile(const std::string& path, std::string& data, std::string* err = nullptr);
