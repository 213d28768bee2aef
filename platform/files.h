#pragma once
// File helpers for the files that hold secrets: private folders and whole-file atomic replacement.

#include <string>

namespace platform {

// Joins a folder and a name with '/', the separator of every path the system builds.
std::string JoinPath(const std::string& folder, const std::string& name);
// Makes the folder and any missing parents with mode 0700; true when it exists afterwards.
bool MakePrivateFolder(const std::string& folder, std::string& error);
// Reads the whole file; false with errno in error (ENOENT when it does not exist).
bool ReadWholeFile(const std::string& path, std::string& content, int& error);
// Replaces the file by the content: a temporary file (0600) beside it is written, synced and renamed
// over the old one, then the folder is synced. A crash leaves the old or the new file, never a mix.
bool WriteFileAtomically(const std::string& path, const std::string& content, int& error);

}  // namespace platform
