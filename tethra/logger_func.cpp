/*
 * Filters messages by level and lets one writer at a time reach the sink, and turns object
 * addresses into the short hex ids that log lines carry.
 */
#include "logger_func.h"

#include <cinttypes>
#include <cstdio>

namespace tethra {

void logger_func::log(std::uint32_t source, const char* text, int level) {
    if (level > level_) {
        return;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    write(source, text, level);
}

std::uint32_t object_id(const void* object) {
    // The shift drops the two low bits, which are zero for four-byte-aligned objects, and the cast
    // to 32 bits drops the top of a 64-bit address.
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(object) >> 2);
}

std::string id_text(std::uint32_t id) {
    if (id == 0) {
        return "null";
    }
    char text[16];
    std::snprintf(text, sizeof text, "%08" PRIx32, id);
    return text;
}

}  // namespace tethra
