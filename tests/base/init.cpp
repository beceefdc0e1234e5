// Start-up state: verbosity mask, task name, memory mutex.
#include "qelbase.h"

#include <gtest/gtest.h>

#include <cstring>

// Runs first in its process (each test case runs in a process of its own under CTest).
TEST(BaseInit, MaskIsEverythingBeforeStartUpAndErrorWarningInfoAfter)
{
    EXPECT_EQ(flVerbosity, 0xFFFFu);
    // Taken before start-up so that the check below can tell a kept handle from a newly created
    // one.
    ULONG hBefore = mtxsemMemory;
    EXPECT_NE(hBefore, 0u) << "the memory mutex exists before start-up";
    BaseInit();
    EXPECT_EQ(flVerbosity, 0xE000u);
    ASSERT_NE(pszTaskName, nullptr);
    EXPECT_STREQ(pszTaskName, "QELBASE");
    EXPECT_EQ(mtxsemMemory, hBefore) << "start-up keeps the live memory mutex";
    // Requesting and releasing shows that the handle works, and leaves the mutex free.
    EXPECT_EQ(SemRequestMutex(&mtxsemMemory, SEM_INDEFINITE_WAIT), 0u);
    EXPECT_EQ(SemReleaseMutex(&mtxsemMemory), 0u);
}

TEST(BaseInit, SecondCallSetsStateAgain)
{
    BaseInit();
    // Any mask other than 0xE000 will do; it makes the second BaseInit change something visible.
    BaseSetVerbosity(0x1234);
    BaseInit();
    EXPECT_EQ(flVerbosity, 0xE000u);
    EXPECT_STREQ(pszTaskName, "QELBASE");
}

TEST(BaseSetVerbosity, StoresMaskUnchanged)
{
    for (ULONG mask : {0u, 0xFFFFu, 0x8001u, 0xFFFFFFFFu}) {
        BaseSetVerbosity(mask);
        EXPECT_EQ(flVerbosity, mask);
    }
    BaseSetVerbosity(0);
    // A report counts as enabled when all bits of its severity are set, so the test compares with
    // the severity and not with zero.
    EXPECT_NE(flVerbosity & SEV_ERROR, SEV_ERROR) << "mask 0 silences guarded reports";
    BaseSetVerbosity(0xFFFF);
    for (ULONG sev : {SEV_ERROR, SEV_WARNING, SEV_INFO, SEV_DEBUG, SEV_AREA(1), SEV_AREA(12)})
        EXPECT_EQ(flVerbosity & sev, sev);
}

TEST(MscReplaceChar, ReplacesEveryOccurrenceInPlace)
{
    char a[] = "a.b.c";
    MscReplaceChar(a, '.', '/');
    EXPECT_STREQ(a, "a/b/c");
    char b[] = "a.b.c";
    // Replacing a character by itself must still come to an end.
    MscReplaceChar(b, '.', '.');
    EXPECT_STREQ(b, "a.b.c");
    char c[] = "xyz";
    // The terminator is not a match, so the string keeps its length.
    MscReplaceChar(c, '\0', 'q');
    EXPECT_STREQ(c, "xyz");
    MscReplaceChar(nullptr, '.', '/');
}

namespace {
// Globals carry the result out, because the thread function receives nothing but one ULONG.
int g_calls = 0;
ULONG g_arg = 0;
ULONG ThreadFn(ULONG ul)
{
    ++g_calls;
    g_arg = ul;
    return 0;
}
}  // namespace

TEST(Threads, StartRunsTheFunctionToCompletionAndReturnsTrue)
{
    EXPECT_EQ(ThdInitialize(7), 0u);
    g_calls = 0;
    EXPECT_EQ(ThdStartThreadFull(ThreadFn, 42, 1, 2, 3), 1u);
    // Checked without waiting: the function has already finished when the start call returns.
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_arg, 42u);
    ThdSetPmThreadStartup(0);
    ThdTerminate();
}
