/*
 * Converts the regedit export format to a RegKey tree and back. ParseHive first decodes the file
 * bytes to UTF-8, splits them into lines and walks them with two pieces of state: the key that
 * values go to, and whether the current section is being skipped. Each value line's data goes
 * through ParseData, and hex data continued over several lines is joined first. Bad lines are
 * counted in the ParseReport and skipped, and the first one's line number and reason are kept.
 * FormatHive writes the header and then every key depth-first through AppendKey and AppendValue,
 * in the forms that ParseData reads back.
 */
#include "registry_text.h"

#include <cstdio>
#include <optional>
#include <vector>

namespace vorn::reg {
namespace {

// Must be the first line that is neither blank nor a comment; it is compared exactly, after Trim,
// and FormatHive writes it first.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

// Strips spaces and tabs at both ends and a '\r' at the end only, so lines of a CRLF file compare
// like LF lines.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// Only s is folded to lower case, so prefix must be given in lower case: "DWORD:" matches
// "dword:".
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 0x20);
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

// Returns -1 for a character that is not a hex digit, which callers test for.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Parses 1..maxDigits hex digits making up all of s.
std::optional<std::uint64_t> ParseHexNumber(std::string_view s, std::size_t maxDigits) {
    // maxDigits bounds the value, so the shift below cannot overflow: 2 digits fit a byte, 8 a
    // DWORD. An empty s is rejected, so "dword:" alone fails.
    if (s.empty() || s.size() > maxDigits) {
        return std::nullopt;
    }
    std::uint64_t v = 0;
    for (char c : s) {
        const int d = HexDigit(c);
        if (d < 0) {
            return std::nullopt;
        }
        // Each digit shifts the value left one nibble: "1f" gives 0x1, then 0x1f, which is 31.
        v = (v << 4) | static_cast<std::uint64_t>(d);
    }
    return v;
}

// Reads comma-separated bytes of one or two hex digits each. An empty list is a valid zero-length
// value. "01,ff," gives {1, 255}, while "01,,02" and "100" fail.
std::optional<std::vector<BYTE>> ParseHexBytes(std::string_view list) {
    std::vector<BYTE> out;
    list = Trim(list);
    if (list.empty()) {
        return out;
    }
    std::size_t pos = 0;
    // The <= lets the token after the last comma be read; after a trailing comma pos equals the
    // size, the token is empty and the loop breaks.
    while (pos <= list.size()) {
        std::size_t comma = list.find(',', pos);
        if (comma == std::string_view::npos) {
            comma = list.size();
        }
        const std::string_view token = Trim(list.substr(pos, comma - pos));
        if (token.empty()) {
            if (comma == list.size()) {
                break;  // a trailing comma
            }
            return std::nullopt;
        }
        const auto v = ParseHexNumber(token, 2);
        if (!v) {
            return std::nullopt;
        }
        out.push_back(static_cast<BYTE>(*v));
        pos = comma + 1;
    }
    return out;
}

// Reads a quoted string starting at s[0] == '"' with \\ and \" escapes;
// consumed is the length including both quotes.
std::optional<std::string> ParseQuoted(std::string_view s, std::size_t& consumed) {
    // Starts at 1 to skip the opening quote, which the caller has checked. Without a closing quote
    // the result is nullopt. Example: "a\"b" gives a"b with consumed 6.
    std::string out;
    std::size_t i = 1;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            consumed = i + 1;
            return out;
        }
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            out += s[i + 1];
            i += 2;
            continue;
        }
        out += c;  // other backslashes are literal, as regedit keeps them
        ++i;
    }
    return std::nullopt;
}

// remove is set for the data "-", which deletes the named value instead of setting it.
struct ParsedData {
    bool remove = false;
    RegValue value;
};

// Picks the form from how the data starts: "-", a quote, dword: or hex. reason is set only when
// the result is nullopt.
std::optional<ParsedData> ParseData(std::string_view data, std::string& reason) {
    ParsedData result;
    if (data == "-") {
        result.remove = true;
        return result;
    }
    if (!data.empty() && data.front() == '"') {
        std::size_t consumed = 0;
        auto text = ParseQuoted(data, consumed);
        // Anything but whitespace after the closing quote makes the string bad.
        if (!text || !Trim(data.substr(consumed)).empty()) {
            reason = "bad string";
            return std::nullopt;
        }
        if (!IsValidUtf8(*text)) {
            reason = "string is not UTF-8";
            return std::nullopt;
        }
        // A NUL inside the quotes ends the text, as for every other way a
        // REG_SZ comes in: kept whole, it would be written out as hex(1) and
        // read back cut at the NUL.
        result.value.type = 1;
        result.value.data = *NormaliseText(1, reinterpret_cast<const BYTE*>(text->data()),
                                           static_cast<DWORD>(text->size()));
        return result;
    }
    if (StartsWithNoCase(data, "dword:")) {
        // Up to 8 hex digits after "dword:", with spaces around them allowed.
        const auto v = ParseHexNumber(Trim(data.substr(6)), 8);
        if (!v) {
            reason = "bad dword";
            return std::nullopt;
        }
        result.value.type = 4;
        // Stored little-endian: dword:00000102 becomes the bytes 02 01 00 00.
        for (int k = 0; k < 4; ++k) {
            result.value.data.push_back(static_cast<BYTE>(*v >> (8 * k)));
        }
        return result;
    }
    // "hex:" is binary (type 3), and "hex(N):" takes N as a hex type number, so hex(7) is 7 and
    // hex(b) is 11.
    if (StartsWithNoCase(data, "hex")) {
        std::string_view rest = data.substr(3);
        DWORD type = 3;
        if (!rest.empty() && rest.front() == '(') {
            const std::size_t close = rest.find(')');
            // A missing ')' or empty parentheses ("hex()") fail as a bad hex type.
            const auto t = close == std::string_view::npos
                               ? std::nullopt
                               : ParseHexNumber(rest.substr(1, close - 1), 8);
            if (!t) {
                reason = "bad hex type";
                return std::nullopt;
            }
            type = static_cast<DWORD>(*t);
            rest = rest.substr(close + 1);
        }
        if (rest.empty() || rest.front() != ':') {
            reason = "bad hex value";
            return std::nullopt;
        }
        auto bytes = ParseHexBytes(rest.substr(1));
        if (!bytes) {
            reason = "bad hex bytes";
            return std::nullopt;
        }
        result.value.type = type;
        if (IsTextType(type)) {
            // regedit writes these as UTF-16LE; we keep UTF-8 text.
            if (bytes->size() % 2 != 0) {
                reason = "odd length of UTF-16 text";
                return std::nullopt;
            }
            const std::string text = Utf16LeToUtf8(*bytes);
            result.value.data = *NormaliseText(type, reinterpret_cast<const BYTE*>(text.data()),
                                               static_cast<DWORD>(text.size()));
        } else {
            result.value.data = std::move(*bytes);
        }
        return result;
    }
    reason = "unknown value data";
    return std::nullopt;
}

// The inverse of ParseQuoted: a backslash is put before each backslash and quote.
std::string EscapeQuoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
    return out;
}

// The first byte always goes on the prefix line (i > 0). Before a later piece that would take the
// line past 79 columns, the line ends with a backslash and the next one starts with two spaces;
// ParseHive joins such lines back.
void AppendHex(std::string& out, std::string_view prefix, const std::vector<BYTE>& bytes) {
    // regedit keeps lines within 80 columns, continuing with ",\" and two
    // spaces.
    std::string line(prefix);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char token[4];
        std::snprintf(token, sizeof token, "%02x", static_cast<unsigned>(bytes[i]));
        std::string piece = token;
        // Every byte but the last carries its comma, so a broken line ends in ",\" as regedit
        // writes it.
        if (i + 1 < bytes.size()) {
            piece += ',';
        }
        if (i > 0 && line.size() + piece.size() > 79) {
            out += line;
            out += "\\\n";
            line = "  ";
        }
        line += piece;
    }
    out += line;
    out += '\n';
}

// The default value is written as @, any other name quoted.
void AppendValue(std::string& out, const RegValue& v) {
    std::string prefix = v.name.empty() ? "@" : EscapeQuoted(v.name);
    prefix += '=';
    if (v.type == 1) {
        // A type 1 value's data ends in a terminating NUL, which is left out of the quoted text;
        // empty data gives "".
        std::string_view text(reinterpret_cast<const char*>(v.data.data()),
                              v.data.empty() ? 0 : v.data.size() - 1);
        bool plain = true;
        for (char c : text) {
            // Any control character forces the hex(1) form below.
            if (static_cast<unsigned char>(c) < 0x20) {
                plain = false;  // a line break would end the line
            }
        }
        if (plain) {
            out += prefix + EscapeQuoted(text) + '\n';
            return;
        }
    }
    // The dword form is used only for exactly 4 bytes; other lengths go out as hex(4).
    if (v.type == 4 && v.data.size() == 4) {
        char buf[16];
        // Reassembles the little-endian bytes that ParseData stored.
        const unsigned long d = static_cast<unsigned long>(v.data[0]) | (v.data[1] << 8) |
                                (v.data[2] << 16) | (static_cast<unsigned long>(v.data[3]) << 24);
        std::snprintf(buf, sizeof buf, "dword:%08lx", d);
        out += prefix + buf + '\n';
        return;
    }
    // Text types, including type 1 with control characters, go out as UTF-16LE hex, as regedit
    // writes them.
    if (IsTextType(v.type)) {
        const std::string_view text(reinterpret_cast<const char*>(v.data.data()), v.data.size());
        char buf[16];
        std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
        AppendHex(out, prefix + buf, Utf8ToUtf16Le(text));
        return;
    }
    if (v.type == 3) {
        AppendHex(out, prefix + "hex:", v.data);
        return;
    }
    // Any other type is hex(N) with N in lower-case hex, which ParseData reads back.
    char buf[24];
    std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
    AppendHex(out, prefix + buf, v.data);
}

// The root's section is written only when it holds values; every other key gets a section even
// when empty, so empty subkeys survive a write and a read. Parents come before their children.
void AppendKey(std::string& out, const RegKey& key, const std::string& path, bool isRoot) {
    if (!isRoot || !key.values.empty()) {
        out += '[' + path + "]\n";
        for (const auto& v : key.values) {
            AppendValue(out, v);
        }
        out += '\n';
    }
    for (const auto& sub : key.subKeys) {
        AppendKey(out, sub, path + '\\' + sub.name, false);
    }
}

// Empty segments are dropped: "A\\\\B\\" gives {"A", "B"}.
std::vector<std::string> SplitKeyPath(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t sep = path.find('\\', pos);
        if (sep == std::string_view::npos) {
            sep = path.size();
        }
        if (sep > pos) {
            parts.emplace_back(path.substr(pos, sep - pos));
        }
        pos = sep + 1;
    }
    return parts;
}

// Strips the hive's root from a key path; false for a key of another hive.
bool StripRoot(std::vector<std::string>& parts, HiveKind kind) {
    // A machine hive takes HKEY_LOCAL_MACHINE or HKLM, a user hive HKEY_CURRENT_USER or HKCU, or
    // HKEY_USERS with one more part, so HKEY_USERS\<sid>\Software leaves {"Software"}. The first
    // part is folded before the comparison.
    if (parts.empty()) {
        return false;
    }
    const std::string first = FoldName(parts[0]);
    std::size_t drop = 0;
    if (kind == HiveKind::Machine) {
        drop = (first == "hkey_local_machine" || first == "hklm") ? 1 : 0;
    } else if (first == "hkey_current_user" || first == "hkcu") {
        drop = 1;
    } else if ((first == "hkey_users" || first == "hku") && parts.size() >= 2) {
        drop = 2;  // a user's hive exported under its SID
    }
    if (drop == 0) {
        return false;
    }
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(drop));
    return true;
}

// Files with the FF FE mark are converted from UTF-16LE; a UTF-8 mark is stripped; any other text
// is used as it is.
std::string DecodeFileText(std::string_view text) {
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF &&
        static_cast<unsigned char>(text[1]) == 0xFE) {
        std::vector<BYTE> units(text.begin() + 2, text.end());
        return Utf16LeToUtf8(units);
    }
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    return std::string(text);
}

}  // namespace

// The root name written before every section FormatHive writes, which StripRoot accepts back.
const char* HiveRootName(HiveKind kind) {
    return kind == HiveKind::Machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// Lines are split on '\n' only; Trim later drops each line's '\r'. A last line without a newline
// is kept too.
RegKey ParseHive(std::string_view raw, HiveKind kind, ParseReport& report) {
    const std::string text = DecodeFileText(raw);
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            nl = text.size();
        }
        lines.push_back(std::string_view(text).substr(pos, nl - pos));
        pos = nl + 1;
    }

    RegKey root;
    RegKey* current = nullptr;
    bool inSkippedSection = false;  // a foreign or deleted key: its values go nowhere
    bool headerSeen = false;
    // Counts every bad line but keeps the number and reason of the first only.
    auto bad = [&report](int line, const char* reason) {
        if (report.badLines++ == 0) {
            report.firstBadLine = line;
            report.firstReason = reason;
        }
    };

    for (std::size_t n = 0; n < lines.size(); ++n) {
        const int lineNo = static_cast<int>(n) + 1;
        std::string_view line = Trim(lines[n]);
        if (line.empty() || line.front() == ';') {
            continue;
        }
        // The header is looked for only on the first meaningful line; without it, that line is
        // reported and then still parsed as content.
        if (!headerSeen) {
            headerSeen = true;
            if (line == kHeader) {
                continue;
            }
            bad(lineNo, "missing header line");
        }
        if (line.front() == '[') {
            if (line.back() != ']') {
                bad(lineNo, "bad key line");
                current = nullptr;
                inSkippedSection = true;
                continue;
            }
            std::string_view inner = line.substr(1, line.size() - 2);
            const bool remove = !inner.empty() && inner.front() == '-';
            if (remove) {
                inner.remove_prefix(1);
            }
            auto parts = SplitKeyPath(inner);
            current = nullptr;
            // Stays true until the key is accepted, so values under a foreign or deleted key are
            // dropped without a report.
            inSkippedSection = true;
            if (!StripRoot(parts, kind)) {
                bad(lineNo, "key of another hive");
                continue;
            }
            // [-HKEY_LOCAL_MACHINE] empties the whole tree; [-...\A\B] removes B from A, and does
            // nothing when A does not exist.
            if (remove) {
                if (parts.empty()) {
                    root = RegKey{};
                } else {
                    const std::string last = parts.back();
                    parts.pop_back();
                    if (RegKey* parent = FindPath(root, parts)) {
                        parent->RemoveSubKey(last);
                    }
                }
                continue;
            }
            // Accepting a key creates it and any missing parents along the path.
            current = &root;
            for (const auto& part : parts) {
                current = &current->SubKey(part);
            }
            inSkippedSection = false;
            continue;
        }
        if (line.front() != '@' && line.front() != '"') {
            bad(lineNo, "unrecognised line");
            continue;
        }
        // The value's name.
        std::string name;
        // 1 covers the '@' of the default value, whose name stays empty.
        std::size_t consumed = 1;
        if (line.front() == '"') {
            auto quoted = ParseQuoted(line, consumed);
            if (!quoted) {
                bad(lineNo, "bad value name");
                continue;
            }
            name = std::move(*quoted);
        }
        std::string_view rest = Trim(line.substr(consumed));
        if (rest.empty() || rest.front() != '=') {
            bad(lineNo, "missing '='");
            continue;
        }
        rest = Trim(rest.substr(1));
        // Hex data may continue on the following lines after a backslash.
        std::string joined;
        // Only hex data ending in a backslash continues. Each following line is trimmed and loses
        // its trailing backslash, and n advances past it so it is not read again. A file that ends
        // while the data continues gives "unfinished continuation".
        if (StartsWithNoCase(rest, "hex") && !rest.empty() && rest.back() == '\\') {
            joined.assign(rest.substr(0, rest.size() - 1));
            bool ended = false;
            while (n + 1 < lines.size()) {
                std::string_view next = Trim(lines[++n]);
                if (!next.empty() && next.back() == '\\') {
                    joined.append(next.substr(0, next.size() - 1));
                } else {
                    joined.append(next);
                    ended = true;
                    break;
                }
            }
            if (!ended) {
                bad(lineNo, "unfinished continuation");
                continue;
            }
            rest = joined;
        }
        std::string reason;
        auto data = ParseData(rest, reason);
        if (!data || !IsValidUtf8(name)) {
            bad(lineNo, data ? "value name is not UTF-8" : reason.c_str());
            continue;
        }
        // A value before any key line is reported, but one inside a skipped section is not.
        if (current == nullptr) {
            if (!inSkippedSection) {
                bad(lineNo, "value outside a key");
            }
            continue;
        }
        if (data->remove) {
            current->RemoveValue(name);
        } else {
            data->value.name = std::move(name);
            current->SetValue(std::move(data->value));
        }
    }
    return root;
}

// Header, then a blank line, then the sections under this kind's root name.
std::string FormatHive(const RegKey& root, HiveKind kind) {
    std::string out(kHeader);
    out += "\n\n";
    AppendKey(out, root, HiveRootName(kind), true);
    return out;
}

}  // namespace vorn::reg
