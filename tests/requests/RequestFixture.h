// A started library link object on a scripted fake transport, published as
// g_pComPort, for driving the request functions without a device.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "link/ComPort.h"
#include "link_slots/FakeTransport.h"
#include "shared/SessionGlobals.h"

namespace reqtest {

using linktest::Bytes;
using linktest::Reply;

class RequestFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-requests-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        setenv("VORN_REGISTRY_ROOT", m_dir.c_str(), 1);
        const std::string log = m_dir + "/requests.elog2";
        m_port = std::make_unique<CComPort>(nullptr, 500, log.c_str());
        // A long keep-alive period keeps pings out of the way of the script.
        auto transport = std::make_unique<linktest::FakeTransport>(123456, 60000);
        m_fake = transport.get();
        ASSERT_TRUE(m_port->SetTransport(std::move(transport)));
        ASSERT_EQ(m_port->Start(false, false), LS_READY);
        g_pComPort = m_port.get();
    }

    void TearDown() override {
        g_pComPort = nullptr;
        m_port.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    void Script(std::vector<Bytes> replies) {
        std::vector<Reply> script;
        for (auto& r : replies) {
            script.push_back(Reply::Payload(std::move(r)));
        }
        m_fake->Script(std::move(script));
    }
    void ScriptReplies(std::vector<Reply> replies) { m_fake->Script(std::move(replies)); }

    // The VCI vanishes: the next reply that does not come finds the
    // transport dead, and the link reports a lost connection.
    void LoseTheVci() { m_fake->SetAlive(false); }
    // The VCI is back: the lost link is cleared (stopped) and started again.
    void BringTheVciBack() {
        m_fake->SetAlive(true);
        m_port->Clear();
        ASSERT_EQ(m_port->Start(false, false), LS_READY);
    }

    // The payloads of the frames the link sent, in order.
    std::vector<Bytes> Sent() {
        std::vector<Bytes> out;
        for (const auto& f : m_fake->Sent()) {
            out.push_back(f.payload);
        }
        return out;
    }
    // The command bytes of the frames sent.
    std::vector<std::uint8_t> Commands() {
        std::vector<std::uint8_t> out;
        for (const auto& f : m_fake->Sent()) {
            out.push_back(f.payload.empty() ? 0xEE : f.payload[0]);
        }
        return out;
    }
    // Milliseconds between consecutive frames sent.
    std::vector<double> Gaps() {
        std::vector<double> out;
        const auto sent = m_fake->Sent();
        for (std::size_t i = 1; i < sent.size(); ++i) {
            out.push_back(
                std::chrono::duration<double, std::milli>(sent[i].time - sent[i - 1].time).count());
        }
        return out;
    }

    std::string m_dir;
    std::unique_ptr<CComPort> m_port;
    linktest::FakeTransport* m_fake = nullptr;
};

}  // namespace reqtest
