/*
 * Checks the tray layer's Shell_NotifyIcon. Each accepted call becomes a TrayCall holding the
 * action, the icon's registered name and bytes, and the texts copied out of NOTIFYICONDATA. With
 * no backend set, the calls are kept for RecordedTrayCalls. Once SetTrayBackend installs a
 * backend, each call goes to its Apply instead. An entry must be added before it is modified or
 * deleted, and can be added only once.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "vorn/tray.h"

using namespace vorn;

namespace {

// A backend that accepts every call and keeps it for the test to inspect.
class RecordingBackend : public TrayBackend {
public:
    bool Apply(const TrayCall& call) override {
        calls.push_back(call);
        return true;
    }
    std::vector<TrayCall> calls;
};

class Tray : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts with no backend and an empty record, so the counts checked below see
        // only this test's calls.
        SetTrayBackend(nullptr);
        ClearRecordedTrayCalls();
    }
    void TearDown() override { SetTrayBackend(nullptr); }
};

}  // namespace

TEST_F(Tray, WithoutBackendCallsAreRecordedWithTheirTexts) {
    static const int module = 0;
    // The icon bytes are registered under the address of module and under the same name that
    // LoadIcon asks for below.
    RegisterIconResource(&module, "ZARVOIco", {1, 2, 3});
    NOTIFYICONDATA data;
    data.hWnd = 77;
    data.uID = 1;
    data.uFlags = NIF_ICON | NIF_TIP;
    data.hIcon = LoadIcon(&module, "ZARVOIco");
    std::strcpy(data.szTip, "tip text");
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &data));

    // The modify call carries a balloon: its title, a text whose newline is kept, and the error
    // flag.
    data.uFlags = NIF_TIP | NIF_INFO;
    std::strcpy(data.szInfoTitle, "Connection lost");
    std::strcpy(data.szInfo, "line1\nline2");
    data.dwInfoFlags = NIIF_ERROR;
    ASSERT_TRUE(Shell_NotifyIcon(NIM_MODIFY, &data));
    ASSERT_TRUE(Shell_NotifyIcon(NIM_DELETE, &data));

    auto calls = RecordedTrayCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].action, NIM_ADD);
    EXPECT_EQ(calls[0].iconName, "ZARVOIco");
    EXPECT_EQ(calls[0].iconImage, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(calls[0].tip, "tip text");
    EXPECT_EQ(calls[1].infoTitle, "Connection lost");
    EXPECT_EQ(calls[1].info, "line1\nline2");
    EXPECT_EQ(calls[1].infoFlags, NIIF_ERROR);
    EXPECT_EQ(calls[2].action, NIM_DELETE);
}

TEST_F(Tray, EntriesMustBeAddedOnceBeforeTheyChange) {
    NOTIFYICONDATA data;
    data.hWnd = 78;
    data.uID = 1;
    EXPECT_FALSE(Shell_NotifyIcon(NIM_MODIFY, &data));
    EXPECT_FALSE(Shell_NotifyIcon(NIM_DELETE, &data));
    EXPECT_TRUE(Shell_NotifyIcon(NIM_ADD, &data));
    // A second add of the same entry fails, 7 is not a known action, and a null data pointer is
    // refused.
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &data));
    EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, &data));
    EXPECT_FALSE(Shell_NotifyIcon(7, &data));
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, nullptr));
}

TEST_F(Tray, UnknownIconLeavesTheEntryWithoutImageAndInstalledBackendGetsCalls) {
    static const int module = 0;
    // An unregistered name loads as icon 0, so the add below passes on an empty icon name.
    EXPECT_EQ(LoadIcon(&module, "NoSuchIcon"), 0u);
    auto backend = std::make_shared<RecordingBackend>();
    SetTrayBackend(backend);
    NOTIFYICONDATA data;
    data.hWnd = 79;
    data.uID = 1;
    data.uFlags = NIF_ICON | NIF_TIP;
    // A tip without terminator is cut at its field's size, not read past it.
    std::memset(data.szTip, 'x', sizeof data.szTip);
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &data));
    ASSERT_EQ(backend->calls.size(), 1u);
    EXPECT_TRUE(backend->calls[0].iconName.empty());
    // The unterminated tip is copied as exactly the field's bytes, no more.
    EXPECT_EQ(backend->calls[0].tip.size(), sizeof data.szTip);
    // With a backend installed, nothing goes to the record.
    EXPECT_TRUE(RecordedTrayCalls().empty());
    Shell_NotifyIcon(NIM_DELETE, &data);
}
