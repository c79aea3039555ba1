/*
 * printf-style formatting into a std::string with the calling thread switched to the C locale. The
 * arguments are measured on a copy first, then written into a buffer one byte larger for the NUL,
 * which is trimmed afterwards.
 */
#include "ui/TextFormat.h"

#include <locale.h>
#include <clocale>
#include <cstdarg>
#include <cstdio>

namespace {

// One C locale for the process; uselocale switches only the calling thread.
locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

}  // namespace

std::string StrPrintf(const char* format, ...) {
    const locale_t previous = uselocale(CLocale());
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    // A negative result, meaning a formatting error, or a zero length gives an empty string.
    if (needed > 0) {
        text.resize(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(needed));
    }
    va_end(args);
    uselocale(previous);
    return text;
}
