#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "vorn/window_messages.h"

using namespace vorn;

TEST(WindowMessages, PostReachesTheTargetUntilItIsRemoved) {
    std::vector<std::tuple<UINT, WPARAM, LPARAM>> seen;
    HWND window =
        RegisterMessageTarget([&](UINT m, WPARAM w, LPARAM l) { seen.emplace_back(m, w, l); });
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(PostMessage(window, 0x8023, 2, 5));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_tuple(UINT{0x8023}, WPARAM{2}, LPARAM{5}));

    UnregisterMessageTarget(window);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(PostMessage(window, 0x8023, 2, 6));
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_FALSE(PostMessage(0, 1, 0, 0));
    EXPECT_EQ(RegisterMessageTarget({}), 0u);
}

TEST(WindowMessages, UnregisterWaitsForARunningHandler) {
    std::atomic<bool> inHandler{false};
    std::atomic<bool> handlerDone{false};
    HWND window = RegisterMessageTarget([&](UINT, WPARAM, LPARAM) {
        inHandler = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        handlerDone = true;
    });
    std::thread poster([&] { PostMessage(window, 1, 0, 0); });
    while (!inHandler) {
        std::this_thread::yield();
    }
    UnregisterMessageTarget(window);
    EXPECT_TRUE(handlerDone);  // the handler finished before unregister returned
    poster.join();
}

TEST(WindowMessages, HandlerMayPostToItselfAndUnregisterItself) {
    HWND window = 0;
    int calls = 0;
    window = RegisterMessageTarget([&](UINT m, WPARAM, LPARAM) {
        ++calls;
        if (m == 1) {
            PostMessage(window, 2, 0, 0);
        } else {
            UnregisterMessageTarget(window);
        }
    });
    EXPECT_TRUE(PostMessage(window, 1, 0, 0));
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(IsWindow(window));
}

TEST(WindowClasses, NamesAreUniquePerModuleAndCaseInsensitive) {
    int moduleA = 0;
    int moduleB = 0;
    EXPECT_TRUE(RegisterWindowClass(&moduleA, "TrayWndClass1"));
    EXPECT_FALSE(RegisterWindowClass(&moduleA, "traywndclass1"));
    EXPECT_TRUE(RegisterWindowClass(&moduleB, "TrayWndClass1"));
    EXPECT_TRUE(IsWindowClassRegistered(&moduleA, "TRAYWNDCLASS1"));

    HWND window = CreateMessageOnlyWindow(&moduleA, "TrayWndClass1");
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(PostMessage(window, 1, 0, 0));  // dropped by the default procedure
    EXPECT_FALSE(UnregisterWindowClass(&moduleA, "TrayWndClass1"));  // window still exists
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_FALSE(DestroyWindow(window));
    EXPECT_TRUE(UnregisterWindowClass(&moduleA, "TrayWndClass1"));
    EXPECT_TRUE(UnregisterWindowClass(&moduleB, "TrayWndClass1"));
    EXPECT_EQ(CreateMessageOnlyWindow(&moduleA, "TrayWndClass1"), 0u);
}
