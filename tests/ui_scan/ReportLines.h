// The report's paragraphs as text with a colour mark before each run:
// [k] black, [b] blue, [r] red, [#rrggbb] anything else.
#pragma once

#include <string>
#include <vector>

#include "ui/ReportModel.h"
#include "ui/TextFormat.h"

inline std::vector<std::string> MarkedLines(const CReportModel& model) {
    std::vector<std::string> lines;
    for (const auto& paragraph : model.Paragraphs()) {
        std::string line;
        for (const auto& run : paragraph) {
            if (run.color == kReportBlack) {
                line += "[k]";
            } else if (run.color == kReportBlue) {
                line += "[b]";
            } else if (run.color == kReportRed) {
                line += "[r]";
            } else {
                line += StrPrintf("[#%02x%02x%02x]", unsigned{GetRValue(run.color)},
                                  unsigned{GetGValue(run.color)}, unsigned{GetBValue(run.color)});
            }
            line += run.text;
        }
        lines.push_back(line);
    }
    return lines;
}
