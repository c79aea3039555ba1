// A folder left empty (unset, and no Documents folder for its default) never
// becomes the root or the working folder of a written file.
#include <gtest/gtest.h>

#include <functional>

#include "ui/OutputFileNames.h"

namespace {

struct EmptyFolderCase {
    const char* label;
    std::function<std::string(const std::string& folder)> build;
    std::string expected;  // for the empty folder
};

TEST(OutputFolder, EmptyFolderBuildsNoPathToWriteTo) {
    const SYSTEMTIME t{2024, 3, 4, 7, 9, 5, 31, 0};
    const EmptyFolderCase cases[] = {
        {"OBFCM file", [&](const std::string& f) { return ObfcmFilePath(f, "VF1X", t); }, ""},
        {"report", [&](const std::string& f) { return ReportFilePath(f, "VF1X", t); }, ""},
        {"any file", [](const std::string& f) { return FileInFolder(f, "x.nsp"); }, ""},
        // Only a proposal in the save dialog, which then starts in its own folder.
        {"save-as name", [&](const std::string& f) { return SaveAsDefaultName(f, "VF1X", t); },
         "VF1X20240307090531.rtf"},
    };
    for (const EmptyFolderCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.build(""), c.expected);
        EXPECT_EQ(c.build("/out").rfind("/out/", 0), 0u) << "a set folder is used as it is";
    }
}

}  // namespace
