/*
 * Exercises the Istp helpers one by one: the measurement request builder, Base64Encode,
 * NewGuidString, the two file readers and ParseMeasurementReply. The request is checked against
 * exact indented text and then probed for JSON escaping and for refusal of text that is not valid
 * UTF-8. The file tests share a fixture that makes a fresh temporary directory in SetUp and
 * deletes it in TearDown, so each test writes into an empty folder. Replies are driven by a table
 * in which each row also states what the out-parameter text must hold afterwards, starting from
 * "earlier".
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/Istp.h"

namespace {

TEST(IstpRequest, IsLaidOutMemberByMemberInKeyOrder) {
    // The arguments come out as inspectionCode, userCode, base64, requestID and deviceToken, in
    // that order; gps and measurementType are not parameters and are fixed in the output.
    const std::string text = BuildMeasurementRequest(
        "TP-2024/0815", "4711", "PE9CRkNNLz4=", "0f8fad5b-d9cb-469f-a165-70867728950e", "tok");
    // The expected text pins four-space indentation, no trailing newline, keys sorted
    // alphabetically rather than in argument order, and the gps numbers printed as given.
    EXPECT_EQ(text,
              "{\n"
              "    \"base64\": \"PE9CRkNNLz4=\",\n"
              "    \"deviceToken\": \"tok\",\n"
              "    \"gps\": [\n"
              "        50.0755,\n"
              "        14.4378\n"
              "    ],\n"
              "    \"inspectionCode\": \"TP-2024/0815\",\n"
              "    \"measurementType\": \"obfcm\",\n"
              "    \"requestID\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
              "    \"userCode\": \"4711\"\n"
              "}");
}

TEST(IstpRequest, CopiesUtf8AsItStandsAndEscapesOnlyWhatJsonMust) {
    // Czech letters typed by the inspector go out as their UTF-8 bytes.
    const std::string text =
        BuildMeasurementRequest("Č. 12 \"A\"\\", "Novák\t\x01\x7f", "", "id", "");
    EXPECT_NE(text.find("\"inspectionCode\": \"Č. 12 \\\"A\\\"\\\\\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"userCode\": \"Novák\\t\\u0001\x7f\""), std::string::npos) << text;
    // Empty arguments still produce their keys with empty string values instead of being left out.
    EXPECT_NE(text.find("\"base64\": \"\""), std::string::npos);
    EXPECT_NE(text.find("\"deviceToken\": \"\""), std::string::npos);
    // Parsing the text back gives the original bytes, so the escapes round-trip.
    EXPECT_EQ(nlohmann::json::parse(text)["userCode"], "Novák\t\x01\x7f");
}

TEST(IstpRequest, TextThatIsNotUtf8IsRefusedWithoutShowingIt) {
    // A single windows-1250 byte (á) inside the device token.
    const std::string token = "secret-token-\xe1-42";
    try {
        // The token holds a lone byte that is not valid UTF-8, so the builder must throw.
        BuildMeasurementRequest("1", "2", "", "id", token);
        FAIL() << "no error";
    } catch (const nlohmann::json::exception& e) {
        const std::string what = e.what();
        // The error message must not quote the token, so a word taken from the token must be
        // absent from it.
        EXPECT_EQ(what.find("secret"), std::string::npos) << what;
    }
    // A lone 0xC3 lead byte with no continuation byte is refused in the first argument as well.
    EXPECT_THROW(BuildMeasurementRequest("\xc3", "2", "", "id", "t"), nlohmann::json::exception);
}

TEST(IstpBase64, EncodesTheStandardAlphabetWithPadding) {
    const struct {
        std::string in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xff\xfe\x3e\x3f", 5), "AP/+Pj8="},
        {"<a>\r\n</a>", "PGE+DQo8L2E+"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(c.in), c.out) << c.in;
    }
    // 3001 bytes make 1000 full triples plus one leftover byte, which gives 1001 groups of four
    // characters, the last padded with ==.
    const std::string big(3 * 1000 + 1, 'x');
    const std::string encoded = Base64Encode(big);
    EXPECT_EQ(encoded.size(), 4u * 1001);
    // No line breaks are inserted, however long the output gets.
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
}

TEST(IstpGuid, IsAFreshVersion4IdentifierInLowercase) {
    // The third group must start with 4 and the fourth with 8, 9, a or b; uppercase hex digits
    // would not match.
    const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = NewGuidString();
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    // 200 calls must give 200 distinct values; any repeat would shrink the set.
    EXPECT_EQ(seen.size(), 200u);
}

class IstpFile : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "istp-XXXXXX").string();
        // mkdtemp overwrites the trailing XXXXXX in place, which is why the writable string buffer
        // is passed. ASSERT stops the test when no directory can be made.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = m_dir + "/" + name;
        // Binary mode writes \r\n and NUL bytes exactly as given.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string m_dir;
};

TEST_F(IstpFile, IsReadByteForByte) {
    // The explicit length keeps the embedded \x00 and the bytes after it; without it the literal
    // would end at the NUL.
    const std::string bytes("<?xml?>\r\n<OBFCM>\r\n\t<x>\x00\xff</x>\r\n</OBFCM>", 38);
    EXPECT_EQ(ReadFileToString(Write("a.xml", bytes)), bytes);
    EXPECT_EQ(ReadFileToString(Write("empty.xml", "")), "");
}

TEST_F(IstpFile, IsReadUpToItsBoundAndRefusedBeyondIt) {
    // Exactly kObfcmFileMax bytes is accepted, and one byte more is refused.
    const std::string longest(kObfcmFileMax, 'x');
    std::string content;
    EXPECT_TRUE(ReadObfcmFile(Write("longest.xml", longest), &content));
    EXPECT_EQ(content, longest);
    const std::string tooLong = Write("tooLong.xml", longest + "x");
    EXPECT_FALSE(ReadObfcmFile(tooLong, &content));
    // content still held the accepted file, so an empty string shows that a refusal clears it.
    EXPECT_EQ(content, "");
    const std::string huge = Write("huge.xml", "<OBFCM>");
    // 100ull << 30 is 100 GiB, and the size bound must refuse it without reading it in.
    std::filesystem::resize_file(huge, 100ull << 30);  // sparse: no disk used
    EXPECT_FALSE(ReadObfcmFile(huge, &content));
    EXPECT_EQ(content, "");
}

TEST_F(IstpFile, ThatCannotBeReadWholeIsAnErrorNamingThePath) {
    const std::string tooLong = Write("tooLong.xml", std::string(kObfcmFileMax + 1, 'x'));
    // A missing file, the directory itself and an over-long file must all fail with the same
    // message, with the path appended.
    for (const std::string& path : {m_dir + "/missing.xml", m_dir, tooLong}) {
        try {
            ReadFileToString(path);
            FAIL() << "no error for " << path;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Nelze otevřít soubor: " + path);
        }
    }
}

// One reply-table row: the raw body, the expected classification and the text the out-parameter
// must hold after the call.
struct ReplyCase {
    const char* name;
    const char* reply;
    IstpReply outcome;
    const char* text;
};

// Lets gtest name a failing row instead of dumping the struct's bytes.
void PrintTo(const ReplyCase& c, std::ostream* out) {
    *out << c.name;
}

class IstpReplies : public testing::TestWithParam<ReplyCase> {};

TEST_P(IstpReplies, AreReadStrictly) {
    // The seed value shows whether the parser left text alone, cleared it or wrote messages into
    // it.
    std::string text = "earlier";
    EXPECT_EQ(ParseMeasurementReply(GetParam().reply, text), GetParam().outcome);
    EXPECT_EQ(text, GetParam().text);
}

// The rows fix these rules. Accepted and Rejected both clear text. A rejection joins its message
// fields with no separator and uses N/A for each missing message. Malformed JSON, or a wrong type
// before the outputs are reached, returns Unreadable and leaves text untouched. A bad output entry
// returns Unreadable but keeps any messages already appended.
INSTANTIATE_TEST_SUITE_P(
    Table, IstpReplies,
    testing::Values(
        ReplyCase{"accepted", R"({"result": {"isSuccess": true}})", IstpReply::Accepted, ""},
        ReplyCase{"acceptedIgnoresOutputs",
                  R"({"result": {"isSuccess": true, "outputs": [{"code": 1}]}, "x": [1]})",
                  IstpReply::Accepted, ""},
        ReplyCase{"rejectedTwoMessagesJoined", R"({"result": {"isSuccess": false, "outputs": [
                      {"code": "E1", "message": "Prohlídka neexistuje."},
                      {"code": "E2", "message": "Technik není přihlášen."}]}})",
                  IstpReply::Rejected, "Prohlídka neexistuje.Technik není přihlášen."},
        ReplyCase{"rejectedMissingMessageAndCode",
                  R"({"result": {"isSuccess": false, "outputs": [{"code": "E1"}, {}]}})",
                  IstpReply::Rejected, "N/AN/A"},
        ReplyCase{"rejectedWithoutOutputs", R"({"result": {"isSuccess": false}})",
                  IstpReply::Rejected, ""},
        ReplyCase{"rejectedOutputsNotAnArray",
                  R"({"result": {"isSuccess": false, "outputs": {"message": "x"}}})",
                  IstpReply::Rejected, ""},
        ReplyCase{"notJson", "<html>Service unavailable</html>", IstpReply::Unreadable, "earlier"},
        ReplyCase{"empty", "", IstpReply::Unreadable, "earlier"},
        ReplyCase{"comment", R"({"result": {"isSuccess": true} /* ok */})", IstpReply::Unreadable,
                  "earlier"},
        ReplyCase{"trailingGarbage", R"({"result": {"isSuccess": true}} x)", IstpReply::Unreadable,
                  "earlier"},
        ReplyCase{"array", R"([{"result": {"isSuccess": true}}])", IstpReply::Unreadable,
                  "earlier"},
        ReplyCase{"null", "null", IstpReply::Unreadable, "earlier"},
        ReplyCase{"withoutResult", R"({"isSuccess": true})", IstpReply::Unreadable, "earlier"},
        ReplyCase{"resultNotObject", R"({"result": true})", IstpReply::Unreadable, "earlier"},
        ReplyCase{"isSuccessString", R"({"result": {"isSuccess": "true"}})", IstpReply::Unreadable,
                  "earlier"},
        ReplyCase{"isSuccessNumber", R"({"result": {"isSuccess": 1}})", IstpReply::Unreadable,
                  "earlier"},
        ReplyCase{"numericCode",
                  R"({"result": {"isSuccess": false, "outputs": [{"code": 12, "message": "x"}]}})",
                  IstpReply::Unreadable, ""},
        ReplyCase{"badSecondOutputKeepsTheFirst", R"({"result": {"isSuccess": false, "outputs": [
                      {"code": "E1", "message": "První."}, "druhá"]}})",
                  IstpReply::Unreadable, "První."},
        ReplyCase{"messageNull",
                  R"({"result": {"isSuccess": false, "outputs": [{"message": null}]}})",
                  IstpReply::Unreadable, ""}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

}  // namespace
