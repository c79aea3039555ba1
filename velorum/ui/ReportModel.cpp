/*
 * Collects report runs in the order they are added and splits them into paragraphs only when
 * asked, so a run may span several lines until Paragraphs cuts it at each line end.
 */
#include "ui/ReportModel.h"

void CReportModel::AddResultLine(const std::string& text, TColor color, TFontStyles style) {
    // Unlike AddResultText, empty text is kept here and gives a blank line.
    m_runs.push_back({text + "\n", color, style});
}

void CReportModel::AddResultText(const std::string& text, TColor color, TFontStyles style) {
    if (!text.empty()) {
        m_runs.push_back({text, color, style});
    }
}

std::vector<std::vector<TReportRun>> CReportModel::Paragraphs() const {
    // The list starts with one empty paragraph, and each line end opens a new one. So "a\r\nb\n"
    // gives [a], [b] and a last empty paragraph, and runs without line ends join the open
    // paragraph.
    std::vector<std::vector<TReportRun>> paragraphs(1);
    for (const auto& run : m_runs) {
        std::string piece;
        const std::string& t = run.text;
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (t[i] == '\r' || t[i] == '\n') {
                // "\r\n" is one line end, as in the rich-edit control.
                if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') {
                    ++i;
                }
                if (!piece.empty()) {
                    paragraphs.back().push_back({piece, run.color, run.style});
                }
                piece.clear();
                paragraphs.emplace_back();
            } else {
                piece += t[i];
            }
        }
        if (!piece.empty()) {
            paragraphs.back().push_back({piece, run.color, run.style});
        }
    }
    return paragraphs;
}

std::string CReportModel::PlainText() const {
    std::string text;
    const auto paragraphs = Paragraphs();
    for (std::size_t p = 0; p < paragraphs.size(); ++p) {
        if (p > 0) {
            text += '\n';
        }
        for (const auto& run : paragraphs[p]) {
            text += run.text;
        }
    }
    return text;
}
