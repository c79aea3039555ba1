#include "ui/RtfWriter.h"

#include "core/GuardedFile.h"
#include "ui/Cp1250.h"
#include "ui/TextFormat.h"

namespace {

// Segoe UI 16 pixels = 12 points = 24 half points.
constexpr int kFontHalfPoints = 24;

// Every style is set on or off explicitly, since RTF carries formatting over from the previous
// run.
std::string StyleControls(TFontStyles style) {
    std::string s;
    s += (style & fsBold) ? "\\b" : "\\b0";
    s += (style & fsItalic) ? "\\i" : "\\i0";
    s += (style & fsUnderline) ? "\\ul" : "\\ulnone";
    s += (style & fsStrikeOut) ? "\\strike" : "\\strike0";
    return s;
}

void AppendText(std::string& out, const std::string& text, CCp1250Encoder& encoder) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = CCp1250Encoder::NextCodePoint(text, pos);
        // These three signs are RTF syntax, so they must be escaped to appear as text.
        if (cp == '\\' || cp == '{' || cp == '}') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == '\t') {
            out += "\\tab ";
        } else if (cp >= 0x20 && cp < 0x7F) {
            out += static_cast<char>(cp);
        } else if (cp < 0x20) {
            // Other control characters carry nothing readable.
        } else if (auto b = encoder.Encode(cp)) {
            // DEL (0x7F) too: it is no printable character.
            out += StrPrintf("\\'%02x", static_cast<unsigned>(*b));
        } else {
            // \uN takes a signed 16-bit number; '?' is what older readers show.
            if (cp > 0xFFFF) {
                const char32_t v = cp - 0x10000;
                const int high = static_cast<int>(0xD800 + (v >> 10));
                const int low = static_cast<int>(0xDC00 + (v & 0x3FF));
                out += StrPrintf("\\u%d?\\u%d?", high - 65536, low - 65536);
            } else {
                const int n = static_cast<int>(cp);
                out += StrPrintf("\\u%d?", n > 32767 ? n - 65536 : n);
            }
        }
    }
}

}  // namespace

std::string CRtfWriter::Build(const std::vector<TReportRun>& runs) {
    CReportModel model;
    std::vector<TColor> colors;
    for (const auto& run : runs) {
        bool known = false;
        for (TColor c : colors) {
            known = known || c == run.color;
        }
        // Colours enter the table in first-seen order, without duplicates.
        if (!known) {
            colors.push_back(run.color);
        }
        model.AddResultText(run.text, run.color, run.style);
    }
    std::string out =
        "{\\rtf1\\ansi\\ansicpg1250\\deff0\\nouicompat\\deflang1029"
        "{\\fonttbl{\\f0\\fnil\\fcharset238 Segoe UI;}}\r\n{\\colortbl ;";
    // The table opens with an empty entry, so the first collected colour is \cf1, which is why
    // index + 1 is written below.
    for (TColor c : colors) {
        out += StrPrintf("\\red%u\\green%u\\blue%u;", static_cast<unsigned>(GetRValue(c)),
                         static_cast<unsigned>(GetGValue(c)), static_cast<unsigned>(GetBValue(c)));
    }
    out += "}\r\n\\viewkind4\\uc1\\pard\\f0" + StrPrintf("\\fs%d", kFontHalfPoints) + "\r\n";

    CCp1250Encoder encoder;
    const auto paragraphs = model.Paragraphs();
    for (std::size_t p = 0; p < paragraphs.size(); ++p) {
        for (const auto& run : paragraphs[p]) {
            std::size_t index = 0;
            // Every run's colour was added to the table above, so this search always ends.
            while (colors[index] != run.color) {
                ++index;
            }
            out += StrPrintf("\\cf%zu", index + 1) + StyleControls(run.style) + " ";
            AppendText(out, run.text, encoder);
        }
        // \par separates paragraphs, and none follows the last one.
        if (p + 1 < paragraphs.size()) {
            out += "\\par\r\n";
        }
    }
    out += "}\r\n";
    return out;
}

bool CRtfWriter::Save(const std::string& path, const std::vector<TReportRun>& runs,
                      std::string* error) {
    return WriteWholeFile(path, Build(runs), error);
}
