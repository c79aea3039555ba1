// The report as a rich-text document: windows-1250 (\ansicpg1250), one colour
// table entry per colour used, a paragraph per report line. Characters that
// windows-1250 lacks are written as \u escapes, so nothing is lost.
#pragma once

#include <string>
#include <vector>

#include "ui/ReportModel.h"

class CRtfWriter {
public:
    // The whole document for the given runs.
    static std::string Build(const std::vector<TReportRun>& runs);
    // Writes the document to the path whole, replacing a file there. False
    // with the reason in error when it cannot be created or written whole;
    // then no part of it is left and a file there keeps its content.
    static bool Save(const std::string& path, const std::vector<TReportRun>& runs,
                     std::string* error);
};
