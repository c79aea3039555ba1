/*
 * Reads the registration texts from a QR code's JSON by listening to nlohmann's parse events
 * instead of building a tree. FirstMembers tracks the nesting depth and the last key seen at the
 * top level, and stores the first value of each wanted name. Read then copies strings and numbers
 * into the public texts, leaving texts untouched for missing members. It turns the port into "%i"
 * text only when the number is a whole int.
 */
#include "CQRReading.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace {

// One member as the parser met it, kept only as far as the reading needs.
struct Member {
    // Other covers null, booleans, binary data, objects and arrays. TakeText and PortText ignore
    // these, so the texts keep their earlier values.
    enum class Kind { String, Integer, Unsigned, Float, Other } kind = Kind::Other;
    std::string text;  // the string, or the number as written
    std::int64_t integer = 0;
    std::uint64_t unsignedValue = 0;
    double floatValue = 0;
};

// Walks the parse events and keeps the first member of each name at the top
// level of the object; later members of the same name are passed over.
class FirstMembers : public nlohmann::json::json_sax_t {
public:
    // Empty until the first top-level member of that name is seen.
    std::optional<Member> scheme, host, port, deviceToken;
    bool topIsObject = false;

    bool null() override { return Value(Member{}); }
    bool boolean(bool) override { return Value(Member{}); }
    bool number_integer(number_integer_t value) override {
        Member m;
        m.kind = Member::Kind::Integer;
        m.integer = value;
        m.text = std::to_string(value);
        return Value(std::move(m));
    }
    bool number_unsigned(number_unsigned_t value) override {
        Member m;
        m.kind = Member::Kind::Unsigned;
        m.unsignedValue = value;
        m.text = std::to_string(value);
        return Value(std::move(m));
    }
    // The number is kept as written in the JSON text, so "1.50" stays "1.50" for scheme, host or
    // deviceToken.
    bool number_float(number_float_t value, const string_t& raw) override {
        Member m;
        m.kind = Member::Kind::Float;
        m.floatValue = value;
        m.text = raw;
        return Value(std::move(m));
    }
    bool string(string_t& value) override {
        Member m;
        m.kind = Member::Kind::String;
        m.text = value;
        return Value(std::move(m));
    }
    bool binary(binary_t&) override { return Value(Member{}); }
    // A nested object at depth 1 is recorded as Other under its key. It therefore fills that
    // name's slot and blocks any later member of the same name.
    bool start_object(std::size_t) override {
        if (depth_ == 0) {
            topIsObject = true;
        } else {
            Value(Member{});
        }
        ++depth_;
        return true;
    }
    // Keys inside nested values are ignored, so key_ keeps naming the top-level member being read.
    bool key(string_t& name) override {
        if (depth_ == 1) {
            key_ = name;
        }
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    // A top-level array is seen at depth 0 and is not recorded. topIsObject stays false, so Read
    // reports NotAnObject.
    bool start_array(std::size_t) override {
        Value(Member{});
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    // Returning false stops parsing, so sax_parse returns false and Read reports NotAnObject.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    bool Value(Member member) {
        if (depth_ != 1) {
            return true;  // nested values and the top value itself
        }
        std::optional<Member>* slot = key_ == "scheme"        ? &scheme
                                      : key_ == "host"        ? &host
                                      : key_ == "port"        ? &port
                                      : key_ == "deviceToken" ? &deviceToken
                                                              : nullptr;
        // The first member wins even when its value is Other. For example,
        // {"host":null,"host":"x"} leaves Host unchanged.
        if (slot != nullptr && !slot->has_value()) {
            *slot = std::move(member);
        }
        return true;
    }

    // 0 outside any value, 1 inside the top-level object, and higher inside nested values.
    int depth_ = 0;
    std::string key_;
};

// A string, or a number as it was written.
void TakeText(const std::optional<Member>& member, std::string& text) {
    if (member && member->kind != Member::Kind::Other) {
        text = member->text;
    }
}

// The whole value of a port number as "%i" text; nothing for a number that
// is no whole number in the int range.
std::optional<std::string> PortText(const Member& member) {
    constexpr auto kMin = std::numeric_limits<int>::min();
    constexpr auto kMax = std::numeric_limits<int>::max();
    long long value = 0;
    switch (member.kind) {
        case Member::Kind::Integer:
            if (member.integer < kMin || member.integer > kMax) {
                return std::nullopt;
            }
            value = member.integer;
            break;
        case Member::Kind::Unsigned:
            if (member.unsignedValue > static_cast<std::uint64_t>(kMax)) {
                return std::nullopt;
            }
            value = static_cast<long long>(member.unsignedValue);
            break;
        // For example, 8080.0 gives "8080", while 80.5, infinity or 3e9 give no text.
        case Member::Kind::Float:
            if (!std::isfinite(member.floatValue) ||
                member.floatValue != std::trunc(member.floatValue) || member.floatValue < kMin ||
                member.floatValue > kMax) {
                return std::nullopt;
            }
            value = static_cast<long long>(member.floatValue);
            break;
        default:
            return std::nullopt;
    }
    // 16 bytes fit the longest int text, "-2147483648", with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%i", static_cast<int>(value));
    return std::string(text);
}

bool IsNumber(const Member& member) {
    return member.kind == Member::Kind::Integer || member.kind == Member::Kind::Unsigned ||
           member.kind == Member::Kind::Float;
}

}  // namespace

CQRReading::Result CQRReading::Read(std::string_view qrText) {
    FirstMembers members;
    // The last argument makes the parse strict, so any content after the JSON value fails the
    // parse.
    const bool parsed = nlohmann::json::sax_parse(qrText.begin(), qrText.end(), &members,
                                                  nlohmann::json::input_format_t::json, true);
    if (!parsed || !members.topIsObject) {
        return Result::NotAnObject;
    }
    TakeText(members.scheme, Scheme);
    TakeText(members.host, Host);
    // A port given as a string or another non-number is skipped and keeps its earlier text; only
    // numbers can yield BadPort.
    if (members.port && IsNumber(*members.port)) {
        const auto text = PortText(*members.port);
        if (!text) {
            return Result::BadPort;
        }
        Port = *text;
    }
    TakeText(members.deviceToken, DeviceToken);
    return Result::Read;
}
