// The regedit text form of a hive ("Windows Registry Editor Version 5.00").
#pragma once

#include <string>
#include <string_view>

#include "registry_tree.h"

namespace vorn::reg {

enum class HiveKind { Machine, User };

// What a parse skipped: the count of bad lines and the first of them.
struct ParseReport {
    int badLines = 0;
    int firstBadLine = 0;
    std::string firstReason;
};

// Reads a hive file as far as it parses: a bad line is counted and skipped,
// everything else is kept. Keys of another hive are skipped with their values.
// Accepts a UTF-8 or UTF-16LE byte order mark, CRLF or LF line ends, comments,
// blank lines, spaces around '=', continuation lines and the deletion forms
// ("Name"=- and [-KEY]), which import files use.
RegKey ParseHive(std::string_view text, HiveKind kind, ParseReport& report);

// Writes a hive as regedit exports it (text types other than a plain REG_SZ as
// UTF-16LE hex, long hex lines continued with a backslash), in UTF-8 with LF.
std::string FormatHive(const RegKey& root, HiveKind kind);

// The name of the hive's root in key lines.
const char* HiveRootName(HiveKind kind);

}  // namespace vorn::reg
