// A library that the panel loads on first use and that cannot be loaded: with the panel's
// hook installed, its functions answer as they answer when they fail, and the caller goes
// on; without it, the delay-load helper raises an exception inside the caller (a window
// procedure in the panel) and the program ends.
#include "controlpanel/toolkit/DelayLoadFailure.h"

#include <gtest/gtest.h>

#include <oleauto.h>
#include <shellapi.h>

namespace {

TEST(DelayLoadFailureTest, FunctionsOfAMissingLibraryFailInsteadOfRaising)
{
    InstallDelayLoadFailureHook();
    ASSERT_EQ(nullptr, ::GetModuleHandleW(L"kuvo-missing-library.dll"));
    // Twice each: the first call goes through the helper, the second through what it left
    // in the import table.
    for (int call = 0; call < 2; ++call) {
        NOTIFYICONDATAW icon{};
        icon.cbSize = sizeof(icon);
        EXPECT_FALSE(::Shell_NotifyIconW(NIM_ADD, &icon)) << "call " << call;
        EXPECT_EQ(nullptr, ::SysAllocStringLen(L"text", 4)) << "call " << call;
    }
}

} // namespace
