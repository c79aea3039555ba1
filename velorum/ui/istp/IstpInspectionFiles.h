// The inspection files of the output folder: "<inspection number>.nsp",
// written by the station's inspection software; their first line is the
// technician number.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The inspection numbers in the folder, in the order the system lists its
// entries: every entry (file or folder) whose name ends in exactly ".nsp"
// (".NSP" does not count), without those four characters. A folder that is
// missing or cannot be listed gives none.
std::vector<std::string> ListInspectionNumbers(const std::string& folder);

// An inspection number (or any text from the station's files) as UTF-8: a
// name that is not UTF-8 is read as windows-1250.
std::string InspectionNumberText(const std::string& number);

// The path of an inspection's file: the folder as stored, "/", the number,
// ".nsp".
std::string InspectionFilePath(const std::string& folder, const std::string& number);

// The longest first line taken as a technician number, in bytes.
inline constexpr std::size_t kTechnicianLineMax = 256;

// The first line of the file (up to the first line feed, without it; the
// carriage return of a CR LF end dropped) as UTF-8 text; a line that is not
// UTF-8 is read as windows-1250. False, with number untouched, when the file
// cannot be opened, is empty, is no regular file (a pipe or a device is never
// read) or its first line is longer than kTechnicianLineMax.
bool ReadTechnicianNumber(const std::string& path, std::string* number);
