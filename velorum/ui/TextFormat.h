// printf-style formatting for report texts and files. Numbers always use the
// C locale ('.' as the decimal point), whatever locale the toolkit set.
#pragma once

#include <string>

std::string StrPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
