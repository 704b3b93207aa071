// Removal of trees, which stops at mount points.
#pragma once

#include <string>

// Where a file lies, as statx tells it.
struct Place {
    bool hasMnt = false;        // the kernel gave a mount id (since Linux 5.8)
    unsigned long long mnt = 0;
    unsigned major = 0, minor = 0, mode = 0;
    bool overlay = false;       // it lies in an overlay file system
};

// Whether entry lies on another mount than dir, the directory it is found in (or, for
// the top of a tree, the directory holding it). The mount ids tell when both have one.
// Otherwise the devices do, but not for a file other than a directory on an overlay,
// which shows the device of the layer it lies on. Pure.
bool onOtherMount(const Place& dir, const Place& entry);

// True when no mount point lies at or below path (path itself included), looked for
// without following a symbolic link. Otherwise returns false with err set: "MOUNT is a
// mount point", or the error of a tree that cannot be read.
bool checkNoMount(const std::string& path, std::string& err);

// Removes path and everything below it, never following a symbolic link and never
// crossing into another file system: a tree that holds a mount point is left whole
// (checkNoMount). A path that does not exist is no error. On failure returns false with
// err set (operation remove, or checkNoMount's error).
bool removeAll(const std::string& path, std::string& err);
