/*
 * Builds the HTML report of a VCI self-test and stores it as a file. Document streams fixed markup
 * and the three outside texts through one CHtmlOut, which turns UTF-8 into windows-1250 bytes and
 * LF into CR LF. Rule emits the CSS blocks through that same object. Each bit of statusMask
 * becomes one table row through kSignals. Write makes a file name from the folder, a cleaned
 * serial and TimeStamp, then hands the finished document to WriteWholeFile in one call.
 */
#include "ui/CCalibrationReport.h"

#include <cstdio>

#include "core/CProgramConfig.h"
#include "core/GuardedFile.h"
#include "ui/Cp1250.h"
#include "ui/OutputFileNames.h"

namespace {

// Pairs one bit of the status mask with the label printed in that bit's table row.
struct TSignal {
    std::uint16_t mask;
    const char* text;
};

// From the most significant bit down.
const TSignal kSignals[16] = {
    {0x8000, "J1850 8V TO VBAT"},
    {0x4000, "J1850 PWM2 TO VBAT"},
    {0x2000, "J1850 PWM10 TO VBAT"},
    {0x1000, "KL TO VBAT"},
    {0x0800, "VBAT"},
    {0x0400, "K1 FAULT"},
    {0x0200, "K1 RXD"},
    {0x0100, "K2 FAULT"},
    {0x0080, "K2 RXD"},
    {0x0040, "PWM2 F"},
    {0x0020, "PWM10 F"},
    {0x0010, "CAN1H V"},
    {0x0008, "CAN1L V"},
    {0x0004, "CAN1 RXD"},
    {0x0002, "PWM IN"},
    {0x0001, "VPW IN"},
};

// Already tab-indented for its place inside the header div. It goes through Fixed, so its LF line
// ends become CR LF like the rest of the page.
const char kLogo[] =
    "\t\t<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"50\" "
    "viewBox=\"0 0 120 50\">\n"
    "\t\t\t<rect x=\"1\" y=\"1\" width=\"48\" height=\"48\" rx=\"8\" fill=\"#393e42\"/>\n"
    "\t\t\t<path d=\"M10 12 L25 40 L40 12\" fill=\"none\" stroke=\"#f5a623\" "
    "stroke-width=\"6\" stroke-linejoin=\"round\"/>\n"
    "\t\t\t<text x=\"56\" y=\"33\" font-family=\"Arial, sans-serif\" font-size=\"20\" "
    "font-weight=\"bold\" fill=\"#393e42\">Vorn</text>\n"
    "\t\t</svg>\n";

// Holds non-ASCII UTF-8 letters, which Fixed converts to single windows-1250 bytes or to character
// references.
const char kCompany[] =
    "\t\t\t<strong>Vorn s.r.o.</strong><br>\n"
    "\t\t\tPrůmyslová 12, 602 00 Brno<br>\n"
    "\t\t\tTel.: +420 500 000 000<br>\n"
    "\t\t\tE-mail: podpora@vorn.example<br>\n"
    "\t\t\tWeb: www.vorn.example\n";

// The document's own texts are UTF-8 here and stored in windows-1250; text
// from the VCI is escaped first, and a character the code page lacks becomes
// a character reference so that nothing is lost.
class CHtmlOut {
public:
    // For markup written by this file: angle brackets and quotes pass unchanged, and only LF is
    // rewritten as CR LF.
    void Fixed(const std::string& text) { Encode(text, false); }
    // For texts from outside: markup characters become entities. A LF is not turned into CR LF
    // here but reaches the control-character branch and becomes "&#10;".
    void Escaped(const std::string& text) { Encode(text, true); }
    // Moves the buffer out, leaving the member in a valid but unspecified state, so call it once,
    // after the last write.
    std::string Take() { return std::move(m_out); }

private:
    // NextCodePoint reads one code point and advances pos past its bytes. Each branch appends that
    // code point's output and continues with the next one.
    void Encode(const std::string& text, bool escape) {
        std::size_t pos = 0;
        while (pos < text.size()) {
            const char32_t cp = CCp1250Encoder::NextCodePoint(text, pos);
            if (cp == U'\n' && !escape) {
                m_out += "\r\n";
                continue;
            }
            if (escape) {
                switch (cp) {
                    case U'&':
                        m_out += "&amp;";
                        continue;
                    case U'<':
                        m_out += "&lt;";
                        continue;
                    case U'>':
                        m_out += "&gt;";
                        continue;
                    case U'"':
                        m_out += "&quot;";
                        continue;
                    case U'\'':
                        m_out += "&#39;";
                        continue;
                    default:
                        break;
                }
                // Control characters and DEL are written as numeric references, for example a tab
                // in a serial becomes "&#9;". NUL is written as the reference 65533, never as
                // "&#0;".
                if (cp < 0x20 || cp == 0x7F) {
                    m_out +=
                        "&#" + std::to_string(static_cast<unsigned>(cp == 0 ? 0xFFFD : cp)) + ";";
                    continue;
                }
            }
            // Encode yields a byte only for a code point windows-1250 has, so 'ě' becomes one
            // byte. One it lacks, such as U+2192, becomes "&#8594;", and no character is dropped.
            if (auto b = m_encoder.Encode(cp)) {
                m_out += static_cast<char>(*b);
            } else {
                m_out += "&#" + std::to_string(static_cast<unsigned>(cp)) + ";";
            }
        }
    }

    CCp1250Encoder m_encoder;
    std::string m_out;
};

// Writes a selector line, then each declaration on its own line indented by three tabs, then the
// closing brace.
void Rule(CHtmlOut& out, const char* selector, std::initializer_list<const char*> declarations) {
    out.Fixed(std::string("\t\t") + selector + " {\n");
    for (const char* declaration : declarations) {
        out.Fixed(std::string("\t\t\t") + declaration + "\n");
    }
    out.Fixed("\t\t}\n");
}

}  // namespace

// The year is zero-padded to four digits and the other fields to two, so stamps sort as text in
// time order. The 64-byte buffer exceeds the 19 characters needed when the fields are in their
// normal ranges.
std::string CCalibrationReport::TimeStamp(const SYSTEMTIME& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u-%02u-%02u-%02u", unsigned{t.wYear},
                  unsigned{t.wMonth}, unsigned{t.wDay}, unsigned{t.wHour}, unsigned{t.wMinute},
                  unsigned{t.wSecond});
    return text;
}

// Assembles the page in order: head, style, header, VCI details, signal table, result. Only
// timeStamp, serial and firmware go through Escaped; everything else is fixed text.
std::string CCalibrationReport::Document(const std::string& timeStamp, const std::string& serial,
                                         const std::string& firmware, std::uint16_t statusMask,
                                         bool failed, std::uint8_t step) {
    CHtmlOut out;
    // The declared charset must match the bytes CHtmlOut writes. Changing one without the other
    // garbles the Czech letters.
    out.Fixed(
        "<!DOCTYPE html>\n<html lang=\"cs\">\n<head>\n\t<meta charset=\"windows-1250\">\n"
        "\t<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
        "\t<title>Velorum Test report</title>\n\t<style>\n");
    Rule(out, "body",
         {"width: 210mm;", "height: 297mm;", "margin: 0;", "padding: 0;",
          "font-family: Arial, sans-serif;"});
    Rule(out, ".header",
         {"display: flex;", "align-items: center;", "padding: 20px;",
          "border-bottom: 2px solid #393e42;"});
    Rule(out, ".header img", {"height: 50px;", "margin-right: 20px;"});
    Rule(out, ".header .company-details", {"font-size: 14px;"});
    Rule(out, ".content", {"padding: 20px;"});
    Rule(out, ".title", {"font-size: 24px;", "font-weight: bold;", "margin-bottom: 20px;"});
    Rule(out, ".vcidetails", {"font-size: 14px;", "margin-bottom: 20px;"});
    Rule(out, ".vcitestresult", {"font-size: 16px;", "margin-bottom: 25px;"});
    Rule(out, "table", {"width: 100%;", "border-collapse: collapse;", "margin-bottom: 20px;"});
    Rule(out, "table, th, td", {"border: 1px solid #000;"});
    Rule(out, "th, td", {"padding: 8px;", "text-align: left;"});
    out.Fixed("\t</style>\n</head>\n<body>\n");

    out.Fixed("\t<div class=\"header\">\n\t<div>\n");
    out.Fixed(kLogo);
    out.Fixed("\t</div>\n\t\t<div class=\"company-details\">\n");
    out.Fixed(kCompany);
    out.Fixed("\t\t</div>\n\t</div>\n");

    out.Fixed(
        "\t<div class=\"content\">\n"
        "\t\t<div class=\"title\">Velorum ověřovací test report</div>\n");
    out.Fixed("\t\t<div class=\"vcidetails\">\n\t\tDatum a čas\t: ");
    out.Escaped(timeStamp);
    out.Fixed("<br>\n\t\tVCI SN : ");
    out.Escaped(serial);
    out.Fixed("<br>\n\t\tVCI FW : ");
    out.Escaped(firmware);
    out.Fixed("<br>\n\t\t</div>\n");

    out.Fixed(
        "\t\t<table>\n\t\t\t<thead>\n\t\t\t\t<tr>\n"
        "\t\t\t\t\t<th>Testovaný signál</th>\n\t\t\t\t\t<th>Výsledek</th>\n"
        "\t\t\t\t</tr>\n\t\t\t</thead>\n\t\t\t<tbody>\n");
    // Each of the 16 rows shows "chyba" when its bit is set and "OK" when it is clear. For
    // example, statusMask 0x0801 marks VBAT and VPW IN and leaves the other 14 rows OK.
    for (const TSignal& signal : kSignals) {
        out.Fixed(std::string("\t\t\t\t<tr>\n\t\t\t\t\t<td>") + signal.text +
                  "</td>\n\t\t\t\t\t<td>\n");
        out.Fixed((statusMask & signal.mask) != 0 ? "chyba" : "OK");
        out.Fixed("\t\t\t\t\t</td>\n\t\t\t\t</tr>\n");
    }
    out.Fixed("\t\t\t</tbody>\n\t\t</table>\n");

    out.Fixed("\t\t<div class=\"vcitestresult\">\n\t\t\tVýsledek autotestu : ");
    // The verdict comes from failed, not from statusMask, so a set bit with failed false still
    // prints VYHOVUJE.
    if (!failed) {
        out.Fixed("\t\t\t<strong>VCI    VYHOVUJE</strong><br>\n");
    } else {
        out.Fixed(
            "\t\t\t<strong>VCI    NEVYHOVUJE</strong><br>\n\t\t\tServisní info : <br>\n"
            "\t\t\tKrok : ");
        out.Fixed(std::to_string(unsigned{step}));
        out.Fixed("\t\t\t<BR>\n\t\t\tStatus : ");
        // The mask is printed in decimal, so 0x0801 appears as 2049.
        out.Fixed(std::to_string(unsigned{statusMask}));
        out.Fixed("\t\t\t<BR>\n");
    }
    out.Fixed("\t\t</div>\n");
    out.Fixed("\t\t<div class=\"vcitestresult\">\n\t\t\tKontrolu provedl : \t\t</div>\n");
    out.Fixed("\t</div>\n</body>\n</html>\n");
    return out.Take();
}

std::string CCalibrationReport::Write(const std::string& folder, const SYSTEMTIME& time,
                                      const std::string& serial, const std::string& firmware,
                                      std::uint16_t statusMask, bool failed, std::uint8_t step) {
    // The same stamp is used in the file name and inside the document, so the two always agree.
    const std::string stamp = TimeStamp(time);
    // The serial text is part of the file name: keep it from leaving the folder.
    std::string serialPart = serial;
    // Slash, backslash and NUL become '_', so "A/B" gives "A_B". The unaltered serial still goes
    // into the document, escaped there.
    for (char& c : serialPart) {
        if (c == '/' || c == '\\' || c == '\0') {
            c = '_';
        }
    }
    const std::string fileName =
        FileInFolder(folder, "CalibrationReport-" + serialPart + "-" + stamp + ".html");
    // An empty name from FileInFolder means no file is written, and the empty string is returned.
    if (fileName.empty()) {
        return fileName;
    }
    // Unchecked as before; only a half-written page is never left.
    WriteWholeFile(fileName, Document(stamp, serial, firmware, statusMask, failed, step));
    return fileName;
}

std::string CCalibrationReport::Write(const std::string& serial, const std::string& firmware,
                                      std::uint16_t statusMask, bool failed, std::uint8_t step) {
    // Takes the local time once and forwards it, so stamp and file name come from the same moment.
    const SYSTEMTIME now = GetLocalTime();
    return Write(CProgramConfig::GetInstance()->CalibrationReportDir, now, serial, firmware,
                 statusMask, failed, step);
}
