// Small helpers of the identification and trouble-code tests: answers from
// hex text, a HeapString that frees itself, and its entries read back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/Utils.h"
#include "link_slots/FakeTransport.h"
#include "vorn/heap.h"

namespace identtest {

using linktest::Bytes;

// "49 02 01" -> bytes; spaces are ignored.
inline Bytes Hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (c != ' ') {
            digits.push_back(c);
        }
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// A reply of command 16 with VCI status 0 around an OBD answer.
inline Bytes Reply(const Bytes& answer) {
    return Join({0x16, 0x00}, answer);
}
inline Bytes Reply(const std::string& hexAnswer) {
    return Reply(Hex(hexAnswer));
}

// A HeapString on the process heap that frees itself.
struct OwnedText {
    HeapString text{nullptr, 0};

    OwnedText() = default;
    // A buffer of `size` bytes holding `content`; none for size 0.
    explicit OwnedText(std::int32_t size, const std::string& content = {}) {
        if (size <= 0) {
            return;
        }
        text.data = static_cast<char*>(vorn::HeapAlloc(
            vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY, static_cast<std::size_t>(size)));
        text.size = size;
        std::memcpy(text.data, content.data(), std::min<std::size_t>(content.size(), size));
    }
    OwnedText(const OwnedText&) = delete;
    OwnedText& operator=(const OwnedText&) = delete;
    ~OwnedText() { vorn::HeapFree(vorn::GetProcessHeap(), 0, text.data); }

    HeapString* get() { return &text; }
    std::string Front() const { return text.data == nullptr ? "" : std::string(text.data); }
    // The list's entries up to the empty one; every read stays in the buffer.
    std::vector<std::string> Entries() const {
        std::vector<std::string> out;
        std::int32_t pos = 0;
        while (pos < text.size && text.data[pos] != 0) {
            std::string entry;
            while (pos < text.size && text.data[pos] != 0) {
                entry.push_back(text.data[pos++]);
            }
            out.push_back(entry);
            ++pos;
        }
        return out;
    }
    std::string Raw(std::int32_t from, std::int32_t count) const {
        return std::string(text.data + from, static_cast<std::size_t>(count));
    }
};

}  // namespace identtest
