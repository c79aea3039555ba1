/*
 * Table-driven tests for CQRReading::Read, which parses a JSON object text and copies its
 * top-level scheme, host, port and deviceToken members into the reading's four string fields.
 * Texts holds those four fields as one comparable value. Of takes them out of a reading, and
 * PrintTo lets gtest show them when a comparison fails. Each case seeds a fresh reading with known
 * old texts, so the expected texts show which fields a reading overwrote and which it kept. The
 * result separates an accepted object (Read), a text that is not a single JSON object
 * (NotAnObject) and a fractional or out-of-range port (BadPort).
 */
#include <gtest/gtest.h>

#include <string>

#include "CQRReading.h"

namespace {

struct Texts {
    std::string scheme, host, port, token;
    // The defaulted comparison checks all four strings member by member, so EXPECT_EQ on Texts
    // catches a change in any single field.
    bool operator==(const Texts&) const = default;
};

Texts Of(const CQRReading& r) {
    return {r.Scheme, r.Host, r.Port, r.DeviceToken};
}

// gtest finds this overload by argument-dependent lookup in the same namespace and uses it in
// failure messages; the bars keep empty fields visible.
void PrintTo(const Texts& t, std::ostream* os) {
    *os << "{" << t.scheme << "|" << t.host << "|" << t.port << "|" << t.token << "}";
}

using Result = CQRReading::Result;

// Each reading starts from the texts an earlier reading left.
TEST(QRReading, ParseTable) {
    // Distinct, non-empty old texts let a kept field be told apart from an overwritten one, even
    // when the new value is empty.
    const Texts before{"old-scheme", "old-host", "1", "old-token"};
    const struct {
        const char* what;
        const char* text;
        Result result;
        Texts after;
    } cases[] = {
        {"all four",
         R"({"scheme":"https","host":"sc.local","port":44005,"deviceToken":"T-1"})",
         Result::Read,
         {"https", "sc.local", "44005", "T-1"}},
        {"only the token",
         R"({"deviceToken":"abc"})",
         Result::Read,
         {"old-scheme", "old-host", "1", "abc"}},
        {"port as a string is not taken",
         R"({"port":"44005","host":"h"})",
         Result::Read,
         {"old-scheme", "h", "1", "old-token"}},
        {"numbers taken as their text",
         R"({"scheme":7,"host":10.5,"deviceToken":123456789012})",
         Result::Read,
         {"7", "10.5", "1", "123456789012"}},
        {"float written as is",
         R"({"host":1e3})",
         Result::Read,
         {"old-scheme", "1e3", "1", "old-token"}},
        {"other types leave the text", R"({"scheme":null,"host":true,"port":[1],"deviceToken":{}})",
         Result::Read, before},
        {"keys are case-sensitive", R"({"Host":"x","DEVICETOKEN":"y","Port":1})", Result::Read,
         before},
        {"first member wins",
         R"({"host":"first","host":"second"})",
         Result::Read,
         {"old-scheme", "first", "1", "old-token"}},
        {"first member wins even of a wrong type", R"({"port":"8080","port":9090})", Result::Read,
         before},
        {"nested members do not count",
         R"({"registration":{"host":"inner"},"host":"outer"})",
         Result::Read,
         {"old-scheme", "outer", "1", "old-token"}},
        {"nested key then top-level key",
         R"({"a":{"deviceToken":"x"},"deviceToken":"y"})",
         Result::Read,
         {"old-scheme", "old-host", "1", "y"}},
        {"whole float port",
         R"({"port":44005.0})",
         Result::Read,
         {"old-scheme", "old-host", "44005", "old-token"}},
        {"negative port as %i",
         R"({"port":-5})",
         Result::Read,
         {"old-scheme", "old-host", "-5", "old-token"}},
        {"escapes decoded",
         R"({"deviceToken":"a\"b\\c\u00e1"})",
         Result::Read,
         {"old-scheme", "old-host", "1", "a\"b\\c\xC3\xA1"}},
        {"surrounding blanks and line breaks",
         "\r\n  {\"host\" : \"h\"}\r\n",
         Result::Read,
         {"old-scheme", "h", "1", "old-token"}},
        {"empty text", "", Result::NotAnObject, before},
        {"not JSON", "https://sc.local:44005", Result::NotAnObject, before},
        {"truncated object takes nothing", R"({"host":"h","deviceToken":"t")", Result::NotAnObject,
         before},
        {"trailing garbage takes nothing", R"({"host":"h"} x)", Result::NotAnObject, before},
        {"array", R"([{"host":"h"}])", Result::NotAnObject, before},
        {"string", R"("host")", Result::NotAnObject, before},
        {"fractional port stops after host",
         R"({"deviceToken":"t","port":44005.5,"host":"h","scheme":"s"})",
         Result::BadPort,
         {"s", "h", "1", "old-token"}},
        {"port above the int range", R"({"port":2147483648})", Result::BadPort, before},
        {"port below the int range", R"({"port":-2147483649})", Result::BadPort, before},
        {"largest int port",
         R"({"port":2147483647})",
         Result::Read,
         {"old-scheme", "old-host", "2147483647", "old-token"}},
    };
    // A new reading per case, seeded field by field, keeps one case's writes out of the next.
    for (const auto& c : cases) {
        CQRReading reading;
        reading.Scheme = before.scheme;
        reading.Host = before.host;
        reading.Port = before.port;
        reading.DeviceToken = before.token;
        // In the fractional-port row, scheme and host are taken but deviceToken is not, though it
        // comes first in the text. Fields are looked up in the order scheme, host, port, token,
        // whatever their order in the text, and a bad port ends the reading at that point.
        EXPECT_EQ(reading.Read(c.text), c.result) << c.what;
        EXPECT_EQ(Of(reading), c.after) << c.what;
    }
}

// Starts from a default reading with all four texts empty. Each successful reading fills only the
// members it carries, and the failed one changes nothing, so the end state combines the first
// reading's host and port with the second's token.
TEST(QRReading, TextsStartEmptyAndKeepWhatEarlierReadingsFound) {
    CQRReading reading;
    // The extra parentheses keep the braced initializer from being split into two macro arguments.
    EXPECT_EQ(Of(reading), (Texts{}));
    ASSERT_EQ(reading.Read(R"({"host":"first.local","port":1})"), Result::Read);
    ASSERT_EQ(reading.Read(R"({"deviceToken":"tok"})"), Result::Read);
    ASSERT_EQ(reading.Read("not json"), Result::NotAnObject);
    EXPECT_EQ(Of(reading), (Texts{"", "first.local", "1", "tok"}));
}

}  // namespace
