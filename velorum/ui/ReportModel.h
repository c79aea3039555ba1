// The result report as runs of text, each with its colour and font style:
// what the window shows and what the rich-text file is written from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A colour as the toolkit stores it: red in the low byte, then green, blue.
using TColor = std::uint32_t;
inline constexpr TColor RGBColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<TColor>(r) | (static_cast<TColor>(g) << 8) | (static_cast<TColor>(b) << 16);
}
inline constexpr std::uint8_t GetRValue(TColor c) {
    return static_cast<std::uint8_t>(c);
}
inline constexpr std::uint8_t GetGValue(TColor c) {
    return static_cast<std::uint8_t>(c >> 8);
}
inline constexpr std::uint8_t GetBValue(TColor c) {
    return static_cast<std::uint8_t>(c >> 16);
}

inline constexpr TColor kReportBlack = RGBColor(0, 0, 0);
inline constexpr TColor kReportBlue = RGBColor(0, 0, 255);
inline constexpr TColor kReportRed = RGBColor(255, 0, 0);

// Font style set.
using TFontStyles = std::uint8_t;
inline constexpr TFontStyles fsBold = 1;
inline constexpr TFontStyles fsItalic = 2;
inline constexpr TFontStyles fsUnderline = 4;
inline constexpr TFontStyles fsStrikeOut = 8;

struct TReportRun {
    std::string text;  // UTF-8; "\r\n", "\n" or "\r" each end a paragraph
    TColor color;
    TFontStyles style;
};

// Where report lines go: the main window, or a model in tests.
class IReportSink {
public:
    virtual ~IReportSink() = default;
    // The text and then a line end.
    virtual void AddResultLine(const std::string& text, TColor color, TFontStyles style) = 0;
    // The text alone; the next text continues the line.
    virtual void AddResultText(const std::string& text, TColor color, TFontStyles style) = 0;
};

class CReportModel : public IReportSink {
public:
    void AddResultLine(const std::string& text, TColor color, TFontStyles style) override;
    void AddResultText(const std::string& text, TColor color, TFontStyles style) override;

    const std::vector<TReportRun>& Runs() const { return m_runs; }
    // The report's text with every line end as "\n".
    std::string PlainText() const;
    // The report's paragraphs, each as its runs (a run split at line ends).
    std::vector<std::vector<TReportRun>> Paragraphs() const;

private:
    std::vector<TReportRun> m_runs;
};
