// The per-user connection settings read by the construction, each test with
// a registry folder of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "session/EobdEmission.h"
#include "vorn/registry.h"

namespace {

// Each test gets a fresh mkdtemp folder as VORN_REGISTRY_ROOT, so values stored by one test cannot
// reach another. TearDown removes the folder and ignores any errors.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-settings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        // The last argument 1 overwrites the previous test's folder in the environment.
        setenv("VORN_REGISTRY_ROOT", m_dir.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    // Creates the settings key if needed and stores a 4-byte DWORD. A failed ASSERT here returns
    // only from this helper.
    void SetDword(const char* name, std::uint32_t value) {
        vorn::HKEY key = 0;
        ASSERT_EQ(vorn::RegCreateKeyEx(vorn::HKEY_CURRENT_USER, kSessionSettingsKey, 0, nullptr, 0,
                                       vorn::KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  vorn::ERROR_SUCCESS);
        ASSERT_EQ(vorn::RegSetValueEx(key, name, 0, vorn::REG_DWORD,
                                      reinterpret_cast<const vorn::BYTE*>(&value), sizeof value),
                  vorn::ERROR_SUCCESS);
        vorn::RegCloseKey(key);
    }
    // Stores raw bytes of any length, so a value whose size is not 4 can be tested.
    void SetBinary(const char* name, const std::string& bytes) {
        vorn::HKEY key = 0;
        ASSERT_EQ(vorn::RegCreateKeyEx(vorn::HKEY_CURRENT_USER, kSessionSettingsKey, 0, nullptr, 0,
                                       vorn::KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  vorn::ERROR_SUCCESS);
        ASSERT_EQ(vorn::RegSetValueEx(key, name, 0, vorn::REG_BINARY,
                                      reinterpret_cast<const vorn::BYTE*>(bytes.data()),
                                      static_cast<vorn::DWORD>(bytes.size())),
                  vorn::ERROR_SUCCESS);
        vorn::RegCloseKey(key);
    }
    // Returns nullopt when the key is missing or the value cannot be read, so a deleted value is
    // not taken for 0.
    std::optional<std::uint32_t> GetDword(const char* name) {
        vorn::HKEY key = 0;
        if (vorn::RegOpenKeyEx(vorn::HKEY_CURRENT_USER, kSessionSettingsKey, 0, vorn::KEY_READ,
                               &key) != vorn::ERROR_SUCCESS) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        vorn::DWORD size = sizeof value;
        const bool ok = vorn::RegQueryValueEx(key, name, nullptr, nullptr,
                                              reinterpret_cast<vorn::BYTE*>(&value),
                                              &size) == vorn::ERROR_SUCCESS;
        vorn::RegCloseKey(key);
        return ok ? std::optional<std::uint32_t>(value) : std::nullopt;
    }
    std::string m_dir;
};

TEST_F(SettingsTest, NoKeyLeavesTheDefaults) {
    CEobdEmission e;
    EXPECT_FALSE(e.ForcedProtocolEnabled);
    EXPECT_EQ(e.ForcedProtocolValue, UNDEF_PROTOCOL);
    EXPECT_FALSE(e.AlwaysConnectJ1939Enabled);
    EXPECT_EQ(e.CurrentProtocol, UNDEF_PROTOCOL);
    EXPECT_EQ(e.EngineECU, 0xFF);
    EXPECT_EQ(e.EngineECUFoundBy, 2);
    // The terminate event is created by the constructor, even with no settings key.
    EXPECT_NE(e.TerminateEvent, nullptr);
}

struct ForcedCase {
    std::uint32_t stored;
    EOBD_PROTOCOL expected;
};

class ForcedProtocolTest : public SettingsTest, public ::testing::WithParamInterface<ForcedCase> {};

// A stored ForcedProtocol enables forcing for the first object only. Once that object is gone the
// value has been deleted, so the second object is not forced.
TEST_P(ForcedProtocolTest, HoldsForOneLoadAndIsDeleted) {
    SetDword("ForcedProtocol", GetParam().stored);
    {
        CEobdEmission first;
        EXPECT_TRUE(first.ForcedProtocolEnabled);
        EXPECT_EQ(first.ForcedProtocolValue, GetParam().expected);
    }
    EXPECT_FALSE(GetDword("ForcedProtocol").has_value());
    CEobdEmission second;
    EXPECT_FALSE(second.ForcedProtocolEnabled);
}

// The values 8 and 12 still enable forcing, but with UNDEF_PROTOCOL as the protocol.
INSTANTIATE_TEST_SUITE_P(Values, ForcedProtocolTest,
                         ::testing::Values(ForcedCase{0, ISO_9141_2_CARB},
                                           ForcedCase{5, ISO_15765_CAN},
                                           ForcedCase{7, ISO_27145_WWHOBD},
                                           ForcedCase{8, UNDEF_PROTOCOL},
                                           ForcedCase{12, UNDEF_PROTOCOL}));

TEST_F(SettingsTest, ForcedProtocolOfAnotherLengthForcesNothing) {
    // A 2-byte binary value is not taken as a DWORD, even though its first byte is 5.
    SetBinary("ForcedProtocol", std::string("\x05\x00", 2));
    CEobdEmission e;
    EXPECT_FALSE(e.ForcedProtocolEnabled);
}

TEST_F(SettingsTest, OnlyOneSwitchesAlwaysConnectJ1939On) {
    // Each pass overwrites the same value in the same folder: 1 enables, while 2 and 0 do not.
    for (const auto& [stored, expected] :
         {std::pair{1u, true}, std::pair{2u, false}, std::pair{0u, false}}) {
        SetDword("AlwaysConnectJ1939", stored);
        CEobdEmission e;
        EXPECT_EQ(e.AlwaysConnectJ1939Enabled, expected) << stored;
        // Read, never deleted.
        EXPECT_EQ(GetDword("AlwaysConnectJ1939"), stored);
    }
}

// The event is manual-reset: it stays signalled across repeated checks until ResetEvent clears it.
TEST_F(SettingsTest, TerminateEventIsManualResetAndOnlyTested) {
    CEobdEmission e;
    const EOBD_HANDLE event = e.GetTerminateEventHandle();
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(e.IsTerminateRequested());
    vorn::SetEvent(event);
    EXPECT_TRUE(e.IsTerminateRequested());
    EXPECT_TRUE(e.IsTerminateRequested());  // testing does not consume it
    vorn::ResetEvent(event);
    EXPECT_FALSE(e.IsTerminateRequested());
}

}  // namespace
