/*
 * Implements the in-memory hive: it folds names for case-insensitive comparison, converts text
 * between UTF-8 and UTF-16LE, and keeps the key tree and its values. Name folding decodes UTF-8
 * one code point at a time, lowers each with a small fixed table and encodes it again. Stray bytes
 * pass through unchanged. Subkeys stay sorted by their folded name, so lookup and insertion use
 * binary search. Values keep their creation order and are matched by folding each stored name.
 * Text values are cut at the first zero byte, checked as UTF-8 and given terminators; multi-string
 * data is split and rejoined.
 */
#include "registry_tree.h"

#include <algorithm>

namespace vorn::reg {
namespace {

// Decodes one UTF-8 sequence at text[i]; returns false for a malformed one.
bool DecodeUtf8(std::string_view text, std::size_t& i, char32_t& cp) {
    // The caller must ensure i < text.size(). i moves only on success, so a caller that skips a
    // bad sequence has to advance i itself.
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if (lead < 0x80) {
        cp = lead;
        ++i;
        return true;
    }
    // Lead bytes of the form 110xxxxx, 1110xxxx and 11110xxx start 2-, 3- and 4-byte sequences. A
    // continuation byte or 0xF8 and above used as a lead byte is rejected.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
    } else {
        return false;
    }
    // A sequence cut off by the end of the text fails here, before any byte past the end is read.
    if (i + length > text.size()) {
        return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) {
            return false;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    // Rejects overlong forms, surrogates and values above U+10FFFF. For example, C0 80 decodes to
    // 0, which is below kMin[2] = 0x80, so it fails.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return false;
    }
    i += length;
    return true;
}

// Expects cp <= 0x10FFFF. Every caller here passes either a decoded value or U+FFFD.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Lowers only the listed ranges and returns anything else unchanged, so names in other scripts
// compare case-sensitively.
char32_t SimpleLower(char32_t c) {
    if (c < 0x80) {
        return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
    }
    // U+00C0-U+00DE map by +0x20 (U+00C9 -> U+00E9). U+00D7 is skipped.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) {
        return c + 0x20;
    }
    if (c >= 0x100 && c <= 0x17F) {
        // These five code points are returned unchanged.
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) {
            return c;
        }
        // U+0178 lowers to U+00FF, outside its own block.
        if (c == 0x178) {
            return 0xFF;
        }
        // Upper case is even in 0100-0137 and 014A-0177, odd in 0139-0148
        // and 0179-017E.
        const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        // For example, U+0100 is even in an even range and becomes U+0101. U+0101 stays as it is.
        // U+0139 is odd in an odd range and becomes U+013A.
        const bool isUpper = oddUpper ? (c % 2 == 1) : (c % 2 == 0);
        return isUpper ? c + 1 : c;
    }
    // Greek U+0391-U+03A9 map by +0x20 (U+0391 -> U+03B1), skipping U+03A2.
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) {
        return c + 0x20;
    }
    if (c >= 0x410 && c <= 0x42F) {
        return c + 0x20;
    }
    // U+0400-U+040F map to U+0450-U+045F by +0x50.
    if (c >= 0x400 && c <= 0x40F) {
        return c + 0x50;
    }
    return c;
}

// Binary search on folded, which is valid only while keys are sorted by folded name. SubKey
// inserts at the lower_bound position, which keeps them sorted.
template <typename Key, typename Keys>
Key* FindIn(Keys& keys, std::string_view name) {
    const std::string folded = FoldName(name);
    auto it = std::lower_bound(keys.begin(), keys.end(), folded,
                               [](const RegKey& k, const std::string& f) { return k.folded < f; });
    return (it != keys.end() && it->folded == folded) ? &*it : nullptr;
}

// Linear scan that folds every stored name on each call, since values keep creation order and
// store no folded form.
template <typename Value, typename Values>
Value* FindValueIn(Values& values, std::string_view name) {
    const std::string folded = FoldName(name);
    for (auto& v : values) {
        if (FoldName(v.name) == folded) {
            return &v;
        }
    }
    return nullptr;
}

}  // namespace

std::string FoldName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    std::size_t i = 0;
    while (i < name.size()) {
        char32_t cp = 0;
        const std::size_t start = i;
        if (DecodeUtf8(name, i, cp)) {
            AppendUtf8(out, SimpleLower(cp));
        } else {
            // Keep a stray byte as it is so that distinct names stay distinct.
            out += name[start];
            // A byte that does not decode is copied and the scan resumes at the next byte. For
            // example, "A\xFF" folds to "a\xFF".
            i = start + 1;
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    char32_t cp = 0;
    while (i < text.size()) {
        if (!DecodeUtf8(text, i, cp)) {
            return false;
        }
    }
    return true;
}

std::string Utf16LeToUtf8(const std::vector<BYTE>& bytes) {
    std::string out;
    const std::size_t units = bytes.size() / 2;
    for (std::size_t k = 0; k < units; ++k) {
        char32_t u = bytes[2 * k] | (bytes[2 * k + 1] << 8);
        // A high surrogate followed by a low one is combined and k skips the low unit. For
        // example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
            const char32_t low = bytes[2 * k + 2] | (bytes[2 * k + 3] << 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                ++k;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
            u = 0xFFFD;
        }
        AppendUtf8(out, u);
    }
    return out;
}

std::vector<BYTE> Utf8ToUtf16Le(std::string_view text) {
    std::vector<BYTE> out;
    std::size_t i = 0;
    while (i < text.size()) {
        // Each byte that fails to decode becomes one U+FFFD and the scan moves on by one byte.
        char32_t cp = 0xFFFD;
        if (!DecodeUtf8(text, i, cp)) {
            ++i;
            cp = 0xFFFD;
        }
        auto put = [&out](char32_t unit) {
            out.push_back(static_cast<BYTE>(unit & 0xFF));
            out.push_back(static_cast<BYTE>(unit >> 8));
        };
        // For example, U+1F600 minus 0x10000 is 0xF600, which gives the units D800+0x3D = D83D and
        // DC00+0x200 = DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

RegKey* RegKey::FindSubKey(std::string_view n) {
    return FindIn<RegKey>(subKeys, n);
}
const RegKey* RegKey::FindSubKey(std::string_view n) const {
    return FindIn<const RegKey>(subKeys, n);
}

// Returns the existing key when the folded names match, so "Foo" finds "FOO" and keeps its
// spelling. An insert into subKeys invalidates references to its keys, including earlier SubKey
// results on the same parent.
RegKey& RegKey::SubKey(std::string_view n, bool* created) {
    const std::string folded = FoldName(n);
    auto it = std::lower_bound(subKeys.begin(), subKeys.end(), folded,
                               [](const RegKey& k, const std::string& f) { return k.folded < f; });
    if (it != subKeys.end() && it->folded == folded) {
        if (created != nullptr) {
            *created = false;
        }
        return *it;
    }
    RegKey key;
    key.name = std::string(n);
    key.folded = folded;
    if (created != nullptr) {
        *created = true;
    }
    return *subKeys.insert(it, std::move(key));
}

// Erasing keeps the other keys in sorted order.
bool RegKey::RemoveSubKey(std::string_view n) {
    const std::string folded = FoldName(n);
    auto it = std::find_if(subKeys.begin(), subKeys.end(),
                           [&folded](const RegKey& k) { return k.folded == folded; });
    if (it == subKeys.end()) {
        return false;
    }
    subKeys.erase(it);
    return true;
}

RegValue* RegKey::FindValue(std::string_view n) {
    return FindValueIn<RegValue>(values, n);
}
const RegValue* RegKey::FindValue(std::string_view n) const {
    return FindValueIn<const RegValue>(values, n);
}

// A match keeps its position and stored name. Only type and data are replaced.
void RegKey::SetValue(RegValue value) {
    if (RegValue* existing = FindValue(value.name)) {
        existing->type = value.type;
        existing->data = std::move(value.data);
        return;
    }
    values.push_back(std::move(value));
}

bool RegKey::RemoveValue(std::string_view n) {
    const std::string folded = FoldName(n);
    auto it = std::find_if(values.begin(), values.end(),
                           [&folded](const RegValue& v) { return FoldName(v.name) == folded; });
    if (it == values.end()) {
        return false;
    }
    values.erase(it);
    return true;
}

// An empty path returns root itself.
const RegKey* FindPath(const RegKey& root, const std::vector<std::string>& path) {
    const RegKey* key = &root;
    for (const auto& name : path) {
        key = key->FindSubKey(name);
        if (key == nullptr) {
            return nullptr;
        }
    }
    return key;
}

RegKey* FindPath(RegKey& root, const std::vector<std::string>& path) {
    return const_cast<RegKey*>(FindPath(static_cast<const RegKey&>(root), path));
}

// Bytes after the first empty string are ignored. For example, "a\0b\0\0x" gives {"a","b"}, and
// data starting with 0 gives an empty list.
std::vector<std::string> SplitMulti(const std::vector<BYTE>& data) {
    std::vector<std::string> out;
    std::string current;
    for (BYTE b : data) {
        if (b == 0) {
            if (current.empty()) {
                break;  // the empty string ends the list
            }
            out.push_back(std::move(current));
            current.clear();
        } else {
            current += static_cast<char>(b);
        }
    }
    if (!current.empty()) {
        out.push_back(std::move(current));  // a list without its final terminator
    }
    return out;
}

// Each string gets a 0 and the list gets one more. For example, {"a","b"} gives a\0b\0\0, and an
// empty list gives a single 0.
std::vector<BYTE> JoinMulti(const std::vector<std::string>& strings) {
    std::vector<BYTE> out;
    for (const auto& s : strings) {
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    }
    out.push_back(0);
    return out;
}

std::optional<std::vector<BYTE>> NormaliseText(DWORD type, const BYTE* data, DWORD size) {
    const std::vector<BYTE> raw(data, data + size);
    // Type 7 goes through SplitMulti and JoinMulti. This drops anything after the list's ending
    // empty string and always leaves a double terminator.
    if (type == 7) {
        const auto strings = SplitMulti(raw);
        for (const auto& s : strings) {
            if (!IsValidUtf8(s)) {
                return std::nullopt;
            }
        }
        return JoinMulti(strings);
    }
    // Other types keep the text up to the first zero byte and get exactly one terminator. For
    // example, "ab\0junk" gives "ab\0", and size 0 gives "\0".
    std::size_t end = 0;
    while (end < raw.size() && raw[end] != 0) {
        ++end;
    }
    const std::string_view text(reinterpret_cast<const char*>(raw.data()), end);
    if (!IsValidUtf8(text)) {
        return std::nullopt;
    }
    std::vector<BYTE> out(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(end));
    out.push_back(0);
    return out;
}

}  // namespace vorn::reg
