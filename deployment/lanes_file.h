#pragma once
// The lanes file: the merchant's own description of each point-of-sale lane, kept beside the lane ids
// that the parameter download brings. "LanesInfo.dat" in the current working folder, one CR LF line
// per lane: the lane id, FS (0x1C), the description, in no defined order.
//
// Reading: the first empty line (or the end of the file) ends the list, a line without FS is skipped,
// a line is split at its first FS, and a later line of the same id wins. Writing replaces the whole
// file atomically, so a crash leaves the old or the new list, never half a file.
//
// The lanes file never stops the dialogs: a file that does not exist or cannot be opened reads as no
// descriptions, and failures are logged ("Exception Reading Lanes File %d", "Exception Writing Lanes
// File %d", with the system's error number), never shown. User-interface thread only; not locked.

#include <map>
#include <string>

inline constexpr const char* LANES_FILE_NAME = "LanesInfo.dat";
inline constexpr char LANES_FILE_SEPARATOR = '\x1C';

// Lane id -> description.
using CLaneDescriptions = std::map<std::string, std::string>;

// The descriptions that a lanes file's content holds, by the reading rules above.
CLaneDescriptions ParseLanesText(const std::string& text);
// The content of a lanes file that holds the descriptions.
std::string LanesText(const CLaneDescriptions& lanes);

// Reads the lanes file into lanes (emptied first). True also when the file does not exist or cannot
// be opened (lanes stays empty); false, logged, when reading it failed.
bool LoadLanesFile(CLaneDescriptions& lanes, const std::string& path = LANES_FILE_NAME);
// Replaces the lanes file by the descriptions; false, logged, when it could not be written (the old
// file then stays as it was).
bool SaveLanesFile(const CLaneDescriptions& lanes, const std::string& path = LANES_FILE_NAME);
// Leaves an empty lanes file.
bool ClearLanesFile(const std::string& path = LANES_FILE_NAME);
