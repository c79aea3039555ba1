// The calibration report: exact bytes (windows-1250, CR LF), the signal rows
// and the verdict, the VCI texts escaped, the file name and a missing folder.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "ui/CCalibrationReport.h"

namespace {

// The document's lines as the file holds them: every line end is CR LF.
std::string Crlf(const std::string& text) {
    // Puts a CR before every LF and copies every other byte as is, so "a\nb" becomes "a\r\nb". A
    // text that already holds "\r\n" would come out as "\r\r\n", so the expected texts here are
    // written with bare "\n" only.
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// The expected head, byte for byte, up to the opening of the header division; ExpectDocument
// requires the file to start with exactly these bytes.
const std::string kHead = Crlf(
    "<!DOCTYPE html>\n<html lang=\"cs\">\n<head>\n\t<meta charset=\"windows-1250\">\n"
    "\t<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
    "\t<title>Velorum Test report</title>\n\t<style>\n"
    "\t\tbody {\n\t\t\twidth: 210mm;\n\t\t\theight: 297mm;\n\t\t\tmargin: 0;\n\t\t\tpadding: 0;\n"
    "\t\t\tfont-family: Arial, sans-serif;\n\t\t}\n"
    "\t\t.header {\n\t\t\tdisplay: flex;\n\t\t\talign-items: center;\n\t\t\tpadding: 20px;\n"
    "\t\t\tborder-bottom: 2px solid #393e42;\n\t\t}\n"
    "\t\t.header img {\n\t\t\theight: 50px;\n\t\t\tmargin-right: 20px;\n\t\t}\n"
    "\t\t.header .company-details {\n\t\t\tfont-size: 14px;\n\t\t}\n"
    "\t\t.content {\n\t\t\tpadding: 20px;\n\t\t}\n"
    "\t\t.title {\n\t\t\tfont-size: 24px;\n\t\t\tfont-weight: bold;\n\t\t\tmargin-bottom: "
    "20px;\n\t\t}\n"
    "\t\t.vcidetails {\n\t\t\tfont-size: 14px;\n\t\t\tmargin-bottom: 20px;\n\t\t}\n"
    "\t\t.vcitestresult {\n\t\t\tfont-size: 16px;\n\t\t\tmargin-bottom: 25px;\n\t\t}\n"
    "\t\ttable {\n\t\t\twidth: 100%;\n\t\t\tborder-collapse: collapse;\n\t\t\tmargin-bottom: "
    "20px;\n\t\t}\n"
    "\t\ttable, th, td {\n\t\t\tborder: 1px solid #000;\n\t\t}\n"
    "\t\tth, td {\n\t\t\tpadding: 8px;\n\t\t\ttext-align: left;\n\t\t}\n"
    "\t</style>\n</head>\n<body>\n\t<div class=\"header\">\n\t<div>\n");

// From the content division to the end, for the texts and rows given.
std::string Content(const std::string& stamp, const std::string& serial, const std::string& fw,
                    const std::string& rows, const std::string& verdict) {
    // The verdict text is placed directly before the closing tabs, so each verdict passed in must
    // end with its own "\n". The rows text goes through Crlf here along with the rest, so rows are
    // built with bare LF.
    return Crlf(
        "\t<div class=\"content\">\n"
        "\t\t<div class=\"title\">Velorum ov\xEC\xF8ovac\xED test report</div>\n"
        "\t\t<div class=\"vcidetails\">\n\t\tDatum a \xE8"
        "as\t: " +
        stamp + "<br>\n\t\tVCI SN : " + serial + "<br>\n\t\tVCI FW : " + fw +
        "<br>\n\t\t</div>\n"
        "\t\t<table>\n\t\t\t<thead>\n\t\t\t\t<tr>\n"
        "\t\t\t\t\t<th>Testovan\xFD sign\xE1l</th>\n\t\t\t\t\t<th>V\xFDsledek</th>\n"
        "\t\t\t\t</tr>\n\t\t\t</thead>\n\t\t\t<tbody>\n" +
        rows + "\t\t\t</tbody>\n\t\t</table>\n" +
        "\t\t<div class=\"vcitestresult\">\n\t\t\tV\xFDsledek autotestu : " + verdict +
        "\t\t</div>\n"
        "\t\t<div class=\"vcitestresult\">\n\t\t\tKontrolu provedl : \t\t</div>\n"
        "\t</div>\n</body>\n</html>\n");
}

// Row i stands for mask bit 0x8000 >> i, as RowsFollowTheStatusMask checks. For example, mask
// 0x0041 sets bits 6 and 0, which are i = 9 ("PWM2 F") and i = 15 ("VPW IN").
const char* const kSignals[16] = {"J1850 8V TO VBAT",
                                  "J1850 PWM2 TO VBAT",
                                  "J1850 PWM10 TO VBAT",
                                  "KL TO VBAT",
                                  "VBAT",
                                  "K1 FAULT",
                                  "K1 RXD",
                                  "K2 FAULT",
                                  "K2 RXD",
                                  "PWM2 F",
                                  "PWM10 F",
                                  "CAN1H V",
                                  "CAN1L V",
                                  "CAN1 RXD",
                                  "PWM IN",
                                  "VPW IN"};

// Builds one table row with LF line ends only; callers pass it through Crlf, either inside Content
// or directly when searching.
std::string Row(const char* signal, const char* verdict) {
    return std::string("\t\t\t\t<tr>\n\t\t\t\t\t<td>") + signal + "</td>\n\t\t\t\t\t<td>\n" +
           verdict + "\t\t\t\t\t</td>\n\t\t\t\t</tr>\n";
}

// Reads exactly 16 verdicts, one for each entry of kSignals, in the same order.
std::string Rows(const char* const verdicts[16]) {
    std::string rows;
    for (int i = 0; i < 16; ++i) {
        rows += Row(kSignals[i], verdicts[i]);
    }
    return rows;
}

// Splits the document at the header's end; the header's content is the
// maker's own and only checked for its form.
void ExpectDocument(const std::string& document, const std::string& content) {
    // ASSERT stops this helper when the head differs, because the later offsets assume the head
    // matched.
    ASSERT_EQ(document.substr(0, kHead.size()), kHead);
    const std::string headerEnd = Crlf("\t\t</div>\n\t</div>\n");
    // Finds the first content division; the header part before it is checked only for its closing
    // tags and its company-details division.
    const auto contentAt = document.find(Crlf("\t<div class=\"content\">\n"));
    ASSERT_NE(contentAt, std::string::npos);
    // The header's two closing tags must sit immediately before the content division.
    EXPECT_EQ(document.substr(contentAt - headerEnd.size(), headerEnd.size()), headerEnd);
    EXPECT_NE(document.find("\t\t<div class=\"company-details\">\r\n"), std::string::npos);
    // From the content division to the end of the file, the bytes must equal the expected text
    // exactly, with nothing trailing.
    EXPECT_EQ(document.substr(contentAt), content);
    // Scans the whole file, including the header that is otherwise unchecked, so that a lone LF
    // anywhere fails the test.
    for (std::size_t i = 0; i < document.size(); ++i) {
        if (document[i] == '\n') {
            ASSERT_TRUE(i > 0 && document[i - 1] == '\r') << "bare line feed at " << i;
        }
    }
}

// mkdtemp fills in the XXXXXX part of the pattern in place; if it fails, path stays empty. The
// error_code form of remove_all reports failure instead of throwing from the destructor.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/vorn-calrep-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            path = pattern;
        }
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

// Reads in binary mode so the CR bytes survive; a file that is absent reads as an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// In SYSTEMTIME field order: year 2026, month 3, day of week 0, day 7, 9:05:04, 321 ms. Only the
// date and time reach the stamp "2026-03-07-09-05-04".
const SYSTEMTIME kTime{2026, 3, 0, 7, 9, 5, 4, 321};

}  // namespace

TEST(CalibrationReport, PassingVciGivesTheExactFile) {
    TempFolder folder;
    const std::string name =
        CCalibrationReport().Write(folder.path, kTime, "0123-45", "FW 2.07", 0, false, 0);
    // The name is the folder, "/CalibrationReport-", the serial, "-", the stamp and ".html".
    EXPECT_EQ(name, folder.path + "/CalibrationReport-0123-45-2026-03-07-09-05-04.html");
    const char* ok[16] = {"OK", "OK", "OK", "OK", "OK", "OK", "OK", "OK",
                          "OK", "OK", "OK", "OK", "OK", "OK", "OK", "OK"};
    ExpectDocument(ReadAll(name), Content("2026-03-07-09-05-04", "0123-45", "FW 2.07", Rows(ok),
                                          "\t\t\t<strong>VCI    VYHOVUJE</strong><br>\n"));
}

TEST(CalibrationReport, FailingVciGivesStepAndStatus) {
    TempFolder folder;
    // Status 0x0041 is 65 in decimal, which is how the status line prints it. Its bits 6 and 0
    // mark rows 9 and 15 as "chyba".
    const std::string name =
        CCalibrationReport().Write(folder.path, kTime, "0123-45", "FW", 0x0041, true, 7);
    const char* verdicts[16] = {"OK", "OK",    "OK", "OK", "OK", "OK", "OK", "OK",
                                "OK", "chyba", "OK", "OK", "OK", "OK", "OK", "chyba"};
    ExpectDocument(ReadAll(name), Content("2026-03-07-09-05-04", "0123-45", "FW", Rows(verdicts),
                                          "\t\t\t<strong>VCI    NEVYHOVUJE</strong><br>\n"
                                          "\t\t\tServisn\xED info : <br>\n"
                                          "\t\t\tKrok : 7\t\t\t<BR>\n"
                                          "\t\t\tStatus : 65\t\t\t<BR>\n"));
}

// Each row follows its bit alone, the verdict the failed flag alone.
TEST(CalibrationReport, RowsFollowTheStatusMask) {
    const struct {
        std::uint16_t mask;
        bool failed;
        std::uint8_t step;
    } cases[] = {{0x8000, true, 1}, {0xFFFF, true, 22}, {0x5A5A, false, 0}, {0x0001, false, 3}};
    for (const auto& c : cases) {
        const std::string document =
            CCalibrationReport::Document("stamp", "s", "f", c.mask, c.failed, c.step);
        for (int i = 0; i < 16; ++i) {
            // The same bit order as kSignals: i = 0 tests 0x8000 and i = 15 tests 0x0001.
            const bool set = (c.mask & (0x8000 >> i)) != 0;
            EXPECT_NE(document.find(Crlf(Row(kSignals[i], set ? "chyba" : "OK"))),
                      std::string::npos)
                << "mask " << c.mask << " row " << kSignals[i];
        }
        const bool hasStatus =
            document.find("Status : " + std::to_string(c.mask) + "\t\t\t<BR>") != std::string::npos;
        EXPECT_EQ(hasStatus, c.failed) << c.mask;
        EXPECT_EQ(document.find("NEVYHOVUJE") != std::string::npos, c.failed) << c.mask;
    }
}

// Texts from the VCI are data, not markup; characters outside the code page
// survive as references.
TEST(CalibrationReport, VciTextsAreEscaped) {
    // The inputs are UTF-8. Markup characters and quotes become entities, and characters the code
    // page holds become single bytes. Other characters and control bytes become decimal
    // references, and an invalid byte becomes 65533, the Unicode replacement character.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
        {"A&B \"q\"", "A&amp;B &quot;q&quot;"},
        {"verze \xC4\x8D\x2E\x31", "verze \xE8.1"},  // č is in the code page
        {"\xE2\x9C\x93 ok", "&#10003; ok"},          // a check mark is not
        {"line\nbreak\x01", "line&#10;break&#1;"},
        {"bad\xFFutf", "bad&#65533;utf"},
    };
    for (const auto& c : cases) {
        // The same text is passed as both serial and firmware, so both fields must escape it in
        // the same way.
        const std::string document = CCalibrationReport::Document("t", c.in, c.in, 0, false, 0);
        EXPECT_NE(document.find(std::string("VCI SN : ") + c.out + "<br>\r\n"), std::string::npos)
            << c.in;
        EXPECT_NE(document.find(std::string("VCI FW : ") + c.out + "<br>\r\n"), std::string::npos)
            << c.in;
    }
}

TEST(CalibrationReport, FileNameAndFolder) {
    TempFolder folder;
    CCalibrationReport report;
    // Empty serial: two hyphens in a row; a second report replaces the first.
    const std::string empty = report.Write(folder.path, kTime, "", "", 0x0002, true, 4);
    EXPECT_EQ(empty, folder.path + "/CalibrationReport--2026-03-07-09-05-04.html");
    // The same serial and time give the same name, so the passing report overwrites the failing
    // one.
    EXPECT_EQ(report.Write(folder.path, kTime, "", "", 0, false, 0), empty);
    const std::string again = ReadAll(empty);
    // "VYHOVUJE" is found while "NEVYHOVUJE" is absent, which proves that the second, passing
    // write replaced the file's content.
    EXPECT_NE(again.find("VYHOVUJE"), std::string::npos);
    EXPECT_EQ(again.find("NEVYHOVUJE"), std::string::npos);
    EXPECT_NE(again.find("\t\tVCI SN : <br>\r\n"), std::string::npos);

    // A serial text cannot lead the file out of the report folder.
    const std::string odd = report.Write(folder.path, kTime, "../x/y", "", 0, false, 0);
    // Slashes in the serial become underscores while dots stay, so the file stays inside the
    // folder and is really written there.
    EXPECT_EQ(odd, folder.path + "/CalibrationReport-.._x_y-2026-03-07-09-05-04.html");
    EXPECT_TRUE(std::filesystem::exists(odd));

    // A missing folder: the name comes back, nothing is created.
    const std::string missing = folder.path + "/nowhere";
    // The name is still returned, but the folder is not created.
    const std::string name = report.Write(missing, kTime, "1-2", "", 0, false, 0);
    EXPECT_EQ(name, missing + "/CalibrationReport-1-2-2026-03-07-09-05-04.html");
    EXPECT_FALSE(std::filesystem::exists(missing));

    // An empty folder: no name, and nothing written in the working folder
    // or the root.
    const auto working = std::filesystem::current_path();
    // The working folder is switched to the temporary folder so that a write against an empty
    // folder would land where the check at 243 looks. It is restored before the checks run.
    std::filesystem::current_path(folder.path);
    EXPECT_EQ(report.Write("", kTime, "1-2", "", 0, false, 0), "");
    std::filesystem::current_path(working);
    const std::string stray = "CalibrationReport-1-2-2026-03-07-09-05-04.html";
    // A name joined to an empty folder could resolve to the root, so the root is checked as well.
    EXPECT_FALSE(std::filesystem::exists("/" + stray));
    EXPECT_FALSE(std::filesystem::exists(folder.path + "/" + stray));
}

TEST(CalibrationReport, TimeStampPadsEachPart) {
    // The year is padded to four digits and the other parts to two. Milliseconds are dropped
    // without rounding, so 59.999 seconds stays "59".
    EXPECT_EQ(CCalibrationReport::TimeStamp(SYSTEMTIME{987, 1, 0, 2, 0, 0, 9, 0}),
              "0987-01-02-00-00-09");
    EXPECT_EQ(CCalibrationReport::TimeStamp(SYSTEMTIME{2026, 12, 0, 31, 23, 59, 59, 999}),
              "2026-12-31-23-59-59");
}
