#include "IstpInspectionFiles.h"

#include <dirent.h>
#include <iconv.h>

#include <memory>

#include "core/GuardedFile.h"

namespace {

bool IsUtf8(const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = lead < 0x80             ? 1
                                   : (lead & 0xE0) == 0xC0 ? 2
                                   : (lead & 0xF0) == 0xE0 ? 3
                                   : (lead & 0xF8) == 0xF0 ? 4
                                                           : 0;
        if (length == 0 || i + length > bytes.size() || (length == 2 && lead < 0xC2)) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// windows-1250 bytes as UTF-8; bytes the code page leaves undefined become '?'.
std::string FromCp1250(const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-8", "WINDOWS-1250");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::string(bytes.size(), '?');
    }
    std::string out;
    for (char c : bytes) {
        char in[1] = {c};
        char buffer[8];
        char* from = in;
        std::size_t fromLeft = 1;
        char* to = buffer;
        std::size_t toLeft = sizeof buffer;
        if (iconv(cd, &from, &fromLeft, &to, &toLeft) == static_cast<std::size_t>(-1)) {
            out += '?';
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        } else {
            out.append(buffer, sizeof buffer - toLeft);
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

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
    return IsUtf8(number) ? number : FromCp1250(number);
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
