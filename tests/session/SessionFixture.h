// A CEobdEmission on the scripted fake link (published as g_pComPort), with
// its own registry folder, and the log lines it wrote.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "readers/ReaderSupport.h"
#include "requests/RequestFixture.h"
#include "session/EobdEmission.h"

namespace sessiontest {

template <typename Object = CEobdEmission>
class SessionFixture : public reqtest::RequestFixture {
protected:
    void SetUp() override {
        RequestFixture::SetUp();
        m_eobd = std::make_unique<Object>();
    }
    void TearDown() override {
        // The fixture owns the link: the object must not delete it.
        g_pComPort = nullptr;
        m_eobd.reset();
        RequestFixture::TearDown();
    }
    // The texts of the lines at the level letter ('I', 'F' ...).
    std::vector<std::string> Lines(char level = 'I') {
        return readertest::LogTexts(m_dir + "/requests.elog2", level);
    }
    bool HasLine(const std::string& text, char level = 'I') {
        for (const auto& l : Lines(level)) {
            if (l == text) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<Object> m_eobd;
};

}  // namespace sessiontest
