// The link's notification-area entry, seen through the calls recorded while
// no tray backend is installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "link/TrayIcon.h"
#include "link_slots/FakeTransport.h"
#include "vorn/module.h"
#include "vorn/tray.h"
#include "vorn/window_messages.h"

namespace linktest {
namespace {

// Fixture for CTrayIcon tests that check the shell calls recorded by the vorn layer instead of a
// real notification area; the record is global, so each test starts by emptying it.
class TrayIconTest : public ::testing::Test {
protected:
    // Clearing here keeps calls left by an earlier test, which can reuse window handles or tips,
    // out of this test's counts.
    void SetUp() override { vorn::ClearRecordedTrayCalls(); }

    // The recorded calls for one entry.
    static std::vector<vorn::TrayCall> CallsFor(vorn::HWND window) {
        // Filters the global record by window handle and keeps the recorded order, so a test with
        // several icons, or with a running link, sees only one entry's calls.
        std::vector<vorn::TrayCall> out;
        for (auto& c : vorn::RecordedTrayCalls()) {
            if (c.window == window) {
                out.push_back(c);
            }
        }
        return out;
    }
};

TEST_F(TrayIconTest, ShowsTheNormalThenTheErrorLookWithTheBalloonOnce) {
    // Both icon names are registered on the host module, the one CTrayIcon uses when no module is
    // handed over; the normal look must pick "ZARVOIco" and the error look "ZARVOErrIco".
    const void* host = vorn::GetModuleHandle(nullptr);
    vorn::RegisterIconResource(host, "ZARVOIco", {1, 2, 3});
    vorn::RegisterIconResource(host, "ZARVOErrIco", {4, 5});

    CTrayIcon icon;
    // Serial 123456 comes back in the tip as "1234-56", the six digits split four and two,
    // followed by ", " and the port text.
    icon.Create(123456, "COM3 (USB)");
    const vorn::HWND window = icon.GetWindow();
    // Create alone already yields a window handle, which later filters the calls, but it sends
    // nothing to the shell.
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(CallsFor(window).empty());  // nothing shown before ShowNormal

    icon.ShowError();  // not shown yet: no error look
    icon.ShowNormal();
    icon.ShowError();
    icon.ShowError();  // once only
    icon.Remove();
    // Of the six calls above, only three reach the shell: the early error, the repeated error and
    // the repeated Remove are each dropped.
    icon.Remove();

    auto calls = CallsFor(window);
    ASSERT_EQ(calls.size(), 3u);

    EXPECT_EQ(calls[0].action, vorn::NIM_ADD);
    EXPECT_EQ(calls[0].id, 1u);
    EXPECT_EQ(calls[0].flags, vorn::NIF_ICON | vorn::NIF_TIP);
    EXPECT_EQ(calls[0].iconName, "ZARVOIco");
    EXPECT_EQ(calls[0].tip, "Vorn VCI QD: 1234-56, COM3 (USB)");
    EXPECT_EQ(calls[0].info, "");

    EXPECT_EQ(calls[1].action, vorn::NIM_MODIFY);
    // The error look adds NIF_INFO for the balloon; its tip drops the port text, which moves to
    // the second balloon line instead.
    EXPECT_EQ(calls[1].flags, vorn::NIF_ICON | vorn::NIF_TIP | vorn::NIF_INFO);
    EXPECT_EQ(calls[1].iconName, "ZARVOErrIco");
    EXPECT_EQ(calls[1].tip, "Vorn VCI QD: 1234-56");
    EXPECT_EQ(calls[1].infoTitle, "Connection lost");
    EXPECT_EQ(calls[1].info, "Vorn VCI QD: 1234-56\nCOM3 (USB)");
    EXPECT_EQ(calls[1].timeoutMs, 10000u);
    EXPECT_EQ(calls[1].infoFlags, vorn::NIIF_ERROR);

    EXPECT_EQ(calls[2].action, vorn::NIM_DELETE);
}

TEST_F(TrayIconTest, SmallSerialNumbersArePaddedAndLongPortTextsCut) {
    // Serial 4205 is zero-padded to six digits before the split, giving "0042-05"; the port text
    // loses its trailing " and more" in the tip.
    CTrayIcon icon;
    icon.Create(4205, "COM123 (Bluetooth) and more");
    icon.ShowNormal();
    auto calls = CallsFor(icon.GetWindow());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tip, "Vorn VCI QD: 0042-05, COM123 (Bluetooth)");
}

// The balloon flag is counted over every call: the second ShowError in the error look records
// nothing, and after Remove a fresh ShowNormal adds the entry again and lets the next error show a
// balloon once more.
TEST_F(TrayIconTest, ABalloonComesAgainOnlyAfterANewNormalLook) {
    CTrayIcon icon;
    icon.Create(1, "COM1 (USB)");
    icon.ShowNormal();
    icon.ShowError();
    icon.ShowError();
    icon.Remove();
    icon.ShowNormal();  // a restart: added anew
    icon.ShowError();

    auto calls = CallsFor(icon.GetWindow());
    std::vector<vorn::DWORD> actions;
    int balloons = 0;
    for (auto& c : calls) {
        actions.push_back(c.action);
        balloons += (c.flags & vorn::NIF_INFO) ? 1 : 0;
    }
    EXPECT_EQ(actions, (std::vector<vorn::DWORD>{vorn::NIM_ADD, vorn::NIM_MODIFY, vorn::NIM_DELETE,
                                                 vorn::NIM_ADD, vorn::NIM_MODIFY}));
    EXPECT_EQ(balloons, 2);
    // calls[3] is the second NIM_ADD; serial 1 pads to "0000-01".
    EXPECT_EQ(calls[3].tip, "Vorn VCI QD: 0000-01, COM1 (USB)");
}

TEST_F(TrayIconTest, IconsComeFromTheModuleHandedOver) {
    // The address of a local static serves as a module handle: it is unique and lives for the
    // whole run, so its registered image cannot be mixed up with the host module's.
    static const int ownModule = 0;
    vorn::RegisterIconResource(&ownModule, "ZARVOIco", {9});
    CTrayIcon icon;
    icon.Create(5, "COM2 (USB)");
    // Handing the module over after Create but before ShowNormal is enough; the image {9} shows
    // the icon was loaded from this module and not from the host.
    icon.SetModule(&ownModule);
    icon.ShowNormal();
    auto calls = CallsFor(icon.GetWindow());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].iconName, "ZARVOIco");
    EXPECT_EQ(calls[0].iconImage, (std::vector<std::uint8_t>{9}));
}

TEST_F(TrayIconTest, TwoIconsOfOneSerialOnOneThreadGetTheirOwnClassAndWindow) {
    CTrayIcon first;
    CTrayIcon second;
    first.Create(99, "COM1 (USB)");
    // Same serial and port text on the same thread, yet the class names must differ, so neither
    // Create can reuse or clash with the other's class.
    second.Create(99, "COM1 (USB)");
    const std::string firstName = first.GetClassName();
    const std::string secondName = second.GetClassName();
    EXPECT_NE(firstName, secondName);
    EXPECT_EQ(firstName.size(), 44u);
    // Serial 99 is 0x63 and shows as eight hex digits right after "TrayWndClass"; rfind with
    // position 0 tests for that prefix, and the full name is 44 characters.
    EXPECT_EQ(firstName.rfind("TrayWndClass00000063", 0), 0u);
    EXPECT_NE(first.GetWindow(), second.GetWindow());

    const void* host = vorn::GetModuleHandle(nullptr);
    EXPECT_TRUE(vorn::IsWindowClassRegistered(host, firstName.c_str()));
    // Destroy unregisters only this icon's class; the second icon's class stays registered.
    first.Destroy();
    EXPECT_FALSE(vorn::IsWindowClassRegistered(host, firstName.c_str()));
    EXPECT_TRUE(vorn::IsWindowClassRegistered(host, secondName.c_str()));
}

TEST_F(TrayIconTest, ErrorAndRemoveFromTwoThreadsLeaveAConsistentEntry) {
    CTrayIcon icon;
    icon.Create(31337, "COM4 (USB)");
    // Each of 200 rounds races ShowError on a worker against Remove on this thread, with no fixed
    // order; only the final state is checked, not the calls made during the rounds.
    for (int round = 0; round < 200; ++round) {
        icon.ShowNormal();
        std::thread worker([&] { icon.ShowError(); });
        icon.Remove();
        worker.join();
    }
    // Whatever the order was, the entry is gone and the next look adds it.
    vorn::ClearRecordedTrayCalls();
    icon.ShowNormal();
    auto calls = CallsFor(icon.GetWindow());
    ASSERT_EQ(calls.size(), 1u);
    // A single NIM_ADD shows that every round ended with the entry deleted, even in rounds where
    // ShowError ran after Remove.
    EXPECT_EQ(calls[0].action, vorn::NIM_ADD);
}

TEST_F(TrayIconTest, TheLinkShowsItsEntryWhileRunningAndRemovesItOnStop) {
    LoggingPort port;
    // 555501 is the serial handed to Attach; its tip prefix "5555-01" is what picks the link's
    // calls out of the record.
    ASSERT_NE(Attach(port, 555501), nullptr);
    auto forLink = [] {
        std::vector<vorn::TrayCall> out;
        for (auto& c : vorn::RecordedTrayCalls()) {
            // Calls are picked by tip prefix, but a delete carries no tip to match, so every
            // delete is kept; the last check ties the delete to the add by window handle.
            if (c.tip.rfind("Vorn VCI QD: 5555-01", 0) == 0 || c.action == vorn::NIM_DELETE) {
                out.push_back(c);
            }
        }
        return out;
    };
    EXPECT_TRUE(forLink().empty());  // attaching shows nothing
    ASSERT_EQ(port.Start(false, false), LS_READY);
    auto calls = forLink();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].action, vorn::NIM_ADD);
    EXPECT_EQ(calls[0].tip, "Vorn VCI QD: 5555-01, COM7 (USB)");

    ASSERT_EQ(port.Stop(), LS_STOPPED);
    calls = forLink();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].action, vorn::NIM_DELETE);
    EXPECT_EQ(calls[1].window, calls[0].window);
}

}  // namespace
}  // namespace linktest
