// The request fixture for the WWH-OBD readers: replies of the OBD request
// command from the ECU's answer, and the link's log read back.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "link_hid/Elog2Support.h"
#include "requests/RequestFixture.h"

namespace wwhtest {

using reqtest::Bytes;
using reqtest::Reply;

// The VCI's reply carrying an ECU answer: echo 16, status 0, the answer.
// Sized first and copied into: GCC 12 at -O3 misreads an insert after an
// initialiser list as writing out of bounds.
inline Bytes Concat(const Bytes& a, const Bytes& b) {
    Bytes out(a.size() + b.size());
    std::copy(a.begin(), a.end(), out.begin());
    std::copy(b.begin(), b.end(), out.begin() + static_cast<std::ptrdiff_t>(a.size()));
    return out;
}

inline Bytes Answer(const Bytes& ecuAnswer) {
    return Concat(Bytes{0x16, 0x00}, ecuAnswer);
}

class WwhObdFixture : public reqtest::RequestFixture {
protected:
    // The same reply for each of three attempts.
    void ScriptThrice(const Bytes& reply) { Script({reply, reply, reply}); }

    // Ends the link (which closes its log) and returns the log's lines.
    std::vector<std::string> CloseAndReadLog() {
        g_pComPort = nullptr;
        m_port.reset();
        return elog2test::DecodeWithGzip(m_dir + "/requests.elog2").lines;
    }

    // Lines of the level's letter whose text is exactly `text`.
    static int CountLines(const std::vector<std::string>& lines, char letter,
                          const std::string& text) {
        const std::string tail = ">> " + text;
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
            return l.size() > tail.size() && l[0] == '[' && l[1] == letter &&
                   l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
        }));
    }

    void ExpectPausedRetries() {
        for (double gap : Gaps()) {
            EXPECT_GE(gap, 195.0);
        }
    }
};

}  // namespace wwhtest
