#pragma once
// The lanes file: the merchant's own description of each point-of-sale lane, kept beside the lane ids
// that the parameter download brings. "LanesInfo.dat" in the current working folder, one CR LF line
// per lane: the lane id, FS (0x1C), the description, in no defined order.
//
// Reading: the first empty line (or the end of the file) ends the list, a line without FS is skipped,
// a line is split at its first FS, and a later line of the same id wins. Writing replaces the whole
// file atomically, so a crash leaves the old or the new list, never half a file.
//
// The lanes file never stops the dialogs: a file that does not exist reads as no descriptions. A file
// that exists but cannot be read - closed to this user, no regular file (a FIFO, a device, a folder),
// or larger than LANES_FILE_MAX_BYTES - is a failed read, and so is a file that this user could not
// write in place for a write. Failures are logged ("Exception Reading Lanes File %d", "Exception
// Writing Lanes File %d" with the system's error number, or "... - Unknown" for a failure that is not
// a system error, such as running out of memory), never shown. User-interface thread only; not locked.

#include <cstddef>
#include <map>
#include <string>

inline constexpr const char* LANES_FILE_NAME = "LanesInfo.dat";
inline constexpr char LANES_FILE_SEPARATOR = '\x1C';
// The largest lanes file that is read: far above the 12 KB of 200 lanes with 50-character
// descriptions, and small enough that a stray large file in its place cannot swell the server.
inline constexpr std::size_t LANES_FILE_MAX_BYTES = 1024 * 1024;

// Lane id -> description.
using CLaneDescriptions = std::map<std::string, std::string>;

// The descriptions that a lanes file's content holds, by the reading rules above, into lanes (which
// keeps what was read so far when the parse is cut short).
void ParseLanesText(const std::string& text, CLaneDescriptions& lanes);
CLaneDescriptions ParseLanesText(const std::string& text);
// The content of a lanes file that holds the descriptions.
std::string LanesText(const CLaneDescriptions& lanes);

// Reads the lanes file into lanes (emptied first). True also when the file does not exist (lanes stays
// empty); false, logged, when it could not be read (lanes holds what was read so far).
bool LoadLanesFile(CLaneDescriptions& lanes, const std::string& path = LANES_FILE_NAME);
// Replaces the lanes file by the descriptions; false, logged, when it could not be written (the old
// file then stays as it was).
bool SaveLanesFile(const CLaneDescriptions& lanes, const std::string& path = LANES_FILE_NAME);
// Leaves an empty lanes file.
bool ClearLanesFile(const std::string& path = LANES_FILE_NAME);
