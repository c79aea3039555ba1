#include "IstpInspectionFiles.h"

#include <dirent.h>

#include <memory>

#include "core/GuardedFile.h"
#include "core/TextConvert.h"

std::vector<std::string> ListInspectionNumbers(const std::string& folder) {
    std::vector<std::string> numbers;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) {
        return numbers;
    }
    static const std::string kExtension = ".nsp";
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        if (name.size() >= kExtension.size() &&
            name.compare(name.size() - kExtension.size(), kExtension.size(), kExtension) == 0) {
            numbers.push_back(name.substr(0, name.size() - kExtension.size()));
        }
    }
    return numbers;
}

std::string InspectionNumberText(const std::string& number) {
    // A name in UTF-8 stays as it is; any other is taken as windows-1250.
    return TextConvert::Utf8ToUtf16(number) ? number : TextConvert::Cp1250ToUtf8(number);
}

std::string InspectionFilePath(const std::string& folder, const std::string& number) {
    return folder + "/" + number + ".nsp";
}

bool ReadTechnicianNumber(const std::string& path, std::string* number) {
    // The number is short: a first line longer than the bound is no number,
    // and nothing beyond it is read.
    std::string head;
    if (!ReadRegularFile(path, &head, kTechnicianLineMax + 1) || head.empty()) {
        return false;  // missing, empty, or no regular file (a folder, a pipe, a device)
    }
    const std::size_t end = head.find('\n');
    if (end == std::string::npos && head.size() > kTechnicianLineMax) {
        return false;
    }
    std::string line = head.substr(0, end);
    // As a text-mode read on the station: CR LF is one line end.
    if (!line.empty() && line.back() == '\r' && end != std::string::npos) {
        line.pop_back();
    }
    *number = InspectionNumberText(line);
    return true;
}
