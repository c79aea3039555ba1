/*
 * Checks the module lookups against the running test binary and the shared libvornplatform.so. An
 * address maps back to the module holding it, a handle gives an absolute file name and exported
 * symbols, and the null handle stands for the executable. LoadLibrary accepts only libraries that
 * sit beside the executable. Repeated loads return the same handle and each needs its own
 * FreeLibrary.
 */
#include <gtest/gtest.h>

#include <string>

#include "vorn/module.h"
#include "vorn/tick.h"

namespace vorn {
namespace {

// The size check comes first so that the offset passed to compare cannot wrap below zero when tail
// is longer than text.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

int LocalFunction() {
    return 1;
}

TEST(Module, FindsThePlatformLibraryByAnAddressInIt) {
    const HMODULE library = ModuleHandleFromAddress(reinterpret_cast<const void*>(&GetTickCount));
    ASSERT_NE(library, nullptr);
    const std::string path = GetModuleFileName(library);
    EXPECT_EQ(path.front(), '/');
    EXPECT_TRUE(EndsWith(path, "/libvornplatform.so")) << path;
    EXPECT_EQ(GetModuleHandle("libvornplatform.so"), library);
    EXPECT_EQ(GetModuleHandle(path.c_str()), library);
    EXPECT_EQ(GetModuleHandle("libnot-loaded-here.so"), nullptr);

    // The symbol is looked up by the mangled name of vorn::GetTickCount(), and the resolved
    // address must lie in the same library.
    const FARPROC tick = GetProcAddress(library, "_ZN4vorn12GetTickCountEv");
    ASSERT_NE(tick, nullptr);
    EXPECT_EQ(ModuleHandleFromAddress(tick), library);
    EXPECT_EQ(GetProcAddress(library, "NoSuchSymbol"), nullptr);
}

TEST(Module, TheExecutableIsTheNullModule) {
    const HMODULE executable = GetModuleHandle(nullptr);
    ASSERT_NE(executable, nullptr);
    // A function defined in this file lies in the executable, so its module is the same handle
    // that GetModuleHandle(nullptr) returns.
    EXPECT_EQ(ModuleHandleFromAddress(reinterpret_cast<const void*>(&LocalFunction)), executable);
    const std::string path = GetExecutablePath();
    EXPECT_TRUE(EndsWith(path, "/test_platform")) << path;
    EXPECT_EQ(GetModuleFileName(executable), path);
    EXPECT_EQ(GetModuleFileName(nullptr), path);
    EXPECT_EQ(GetExecutableFolder() + "/test_platform", path);
}

TEST(Module, WindowsFileNameCallCutsToTheBuffer) {
    const std::string path = GetExecutablePath();
    char buffer[8];
    // With an 8-byte buffer the call returns 8 and keeps a terminator, so only the first 7
    // characters of the path survive.
    EXPECT_EQ(GetModuleFileName(nullptr, buffer, sizeof(buffer)), sizeof(buffer));
    EXPECT_EQ(std::string(buffer), path.substr(0, 7));
    char full[4096];
    EXPECT_EQ(GetModuleFileName(nullptr, full, sizeof(full)), path.size());
    EXPECT_EQ(std::string(full), path);
    // A made-up handle copies nothing and returns 0; a null address has no module.
    EXPECT_EQ(GetModuleFileName(reinterpret_cast<HMODULE>(0x10), full, sizeof(full)), 0u);
    EXPECT_EQ(ModuleHandleFromAddress(nullptr), nullptr);
}

TEST(Module, LoadLibraryTakesOnlyTheExecutablesFolder) {
    // On the search path, but not beside the executable.
    EXPECT_EQ(LoadLibrary("libm.so.6"), nullptr);
    EXPECT_EQ(LoadLibrary("libc.so.6"), nullptr);
    // A relative path that climbs out of the executable's folder is refused, as are empty and null
    // names.
    EXPECT_EQ(LoadLibrary("../bin/libvornplatform.so"), nullptr);
    EXPECT_EQ(LoadLibrary(""), nullptr);
    EXPECT_EQ(LoadLibrary(nullptr), nullptr);
}

TEST(Module, LoadsAndFreesALibraryBesideTheExecutable) {
    const HMODULE loaded = LoadLibrary("libvornplatform.so");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded, ModuleHandleFromAddress(reinterpret_cast<const void*>(&GetTickCount)));
    EXPECT_NE(GetProcAddress(loaded, "_ZN4vorn12GetTickCountEv"), nullptr);
    // Loading again by absolute path returns the same handle and takes another reference, so two
    // frees succeed and a third fails.
    const HMODULE again = LoadLibrary(GetModuleFileName(loaded).c_str());  // absolute path
    EXPECT_EQ(again, loaded);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_TRUE(FreeLibrary(loaded));
    EXPECT_FALSE(FreeLibrary(loaded));
    // The executable's handle did not come from LoadLibrary and cannot be freed.
    EXPECT_FALSE(FreeLibrary(GetModuleHandle(nullptr)));
}

}  // namespace
}  // namespace vorn
