// The emission library's texts as they enter the windows: the library gives
// windows-1250, the windows, the report and the files take UTF-8.
#pragma once

#include <string>

#include "core/TextConvert.h"

// Converts the text of a successful read in place and passes the result on;
// a failed read leaves the text as it was.
inline int TakeLibraryText(int result, std::string* text) {
    if (result == 0 && text != nullptr) {
        *text = TextConvert::Cp1250ToUtf8(*text);
    }
    return result;
}
