// System-call helpers: error texts and whole-file reading.
#pragma once

#include <string>
#include <string_view>

// "OP PATH: reason", the reason being the system's text for err in lower case.
std::string errText(const char* op, std::string_view path, int err);

// Reads the open file fd, named path in error texts, whole into data from its current
// offset. On failure returns false and, when err is given, sets it (operation read).
bool readFd(int fd, const std::string& path, std::string& data, std::string* err = nullptr);

// Appends what is left of the open file fd to data, in small pieces. Returns false with
// errno set on a read error.
bool readRest(int fd, std::string& data);

// Reads the file at path whole into data. On failure returns false and, when err is
// given, sets it to the error text (operation open or read). Never blocks on a FIFO.
bool readFile(const std::string& path, std::string& data, std::string* err = nullptr);

// Replaces the file at path (the file a symbolic link points to, the link kept) with data
// atomically: a temporary file beside it gets the old file's mode and owner, is flushed to
// disk and renamed over it, and the directory is flushed. On failure returns false with err
// set; the old file is whole and no temporary file is left.
bool replaceFile(const std::string& path, std::string_view data, std::string& err);

// Removes path and everything below it, never following a symbolic link. A path that does
// not exist is no error. On failure returns false with err set (operation remove).
bool removeAll(const std::string& path, std::string& err);
