// Semaphores: mutexes, events and counting semaphores across threads.
#include "qelbase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

// Drives mutexes, events and counting semaphores through handles kept in ULONG variables, and
// judges them by return code and by what the query calls read back. The tests that need contention
// share one handle with helper threads, which reach it by reference and are joined before the last
// close. Short sleeps give a helper time to block before the call meant to release it, and a call
// with timeout 0 asks whether an object can be had at once.
TEST(Semaphores, NullAddressAndHandleZeroSucceedWithoutEffect)
{
    ULONG zero = 0, out = 99;
    for (ULONG* ph : {static_cast<ULONG*>(nullptr), &zero}) {
        EXPECT_EQ(SemOpenMutex(ph, 0), 0u);
        EXPECT_EQ(SemRequestMutex(ph, 1000), 0u);
        EXPECT_EQ(SemReleaseMutex(ph), 0u);
        EXPECT_EQ(SemQueryMutex(ph, nullptr, nullptr, nullptr), 0u);
        EXPECT_EQ(SemCloseMutex(ph), 0u);
        EXPECT_EQ(SemOpenEvent(ph, 0), 0u);
        EXPECT_EQ(SemResetEvent(ph, &out), 0u);
        // If handle 0 were taken for an event that nobody has posted, this wait would hang the
        // test instead of failing it.
        EXPECT_EQ(SemWaitEvent(ph, SEM_INDEFINITE_WAIT), 0u);
        EXPECT_EQ(SemQueryEvent(ph, &out), 0u);
        EXPECT_EQ(SemPostEvent(ph), 0u);
        EXPECT_EQ(SemCloseEvent(ph), 0u);
        EXPECT_EQ(SemOpenCount(ph, 0), 0u);
        EXPECT_EQ(SemChangeCount(ph, 1), 0u);
        EXPECT_EQ(SemQueryCount(ph, &out), 0u);
        EXPECT_EQ(SemWaitCount(ph, 1, SEM_INDEFINITE_WAIT), 0u);
        EXPECT_EQ(SemCloseCount(ph), 0u);
    }
    EXPECT_EQ(SemCreateMutex(nullptr, 0, 0, 0), 0u);
    EXPECT_EQ(SemCreateEvent(nullptr, 0, 0, 0), 0u);
    EXPECT_EQ(SemCreateCount(nullptr, 0, 0, 0), 0u);
    // The open calls received the address of zero, so this also shows that none of them stored a
    // handle there.
    EXPECT_EQ(zero, 0u);
}

TEST(Mutex, RecursiveRequestsAndUnmatchedReleases)
{
    ULONG h = 0;
    ASSERT_EQ(SemCreateMutex(&h, 0, 0, 0), 0u);
    ASSERT_NE(h, 0u);
    ULONG hSame = h;
    EXPECT_EQ(SemCreateMutex(&hSame, 0, 0, 0), 0u);
    EXPECT_EQ(hSame, h) << "creating into a live handle keeps the object";
    // Opening adds no reference that needs its own close: the single successful close below
    // already makes the handle invalid.
    EXPECT_EQ(SemOpenMutex(&h, 0), 0u);

    EXPECT_EQ(SemReleaseMutex(&h), 0u) << "release without request is a no-op";
    EXPECT_EQ(SemRequestMutex(&h, SEM_INDEFINITE_WAIT), 0u);
    // The owner gets the mutex again even with timeout 0. The count of 2 below also shows that the
    // earlier unmatched release left no debt behind.
    EXPECT_EQ(SemRequestMutex(&h, 0), 0u);
    ULONG fOwned = 0, owner = 0, count = 0;
    EXPECT_EQ(SemQueryMutex(&h, &fOwned, &owner, &count), 0u);
    EXPECT_EQ(fOwned, 1u);
    EXPECT_NE(owner, 0u);
    EXPECT_EQ(count, 2u);

    // Another thread cannot take it, and its release does nothing.
    std::thread([&] {
        EXPECT_EQ(SemReleaseMutex(&h), 0u);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(SemRequestMutex(&h, 50), SEMERR_TIMEOUT);
        // Only a lower bound is checked, with 5 ms of slack for the clock, because a busy machine
        // may wake the thread late.
        EXPECT_GE(std::chrono::steady_clock::now() - t0, 45ms);
        EXPECT_EQ(SemRequestMutex(&h, SEM_IMMEDIATE_RETURN), SEMERR_TIMEOUT);
        EXPECT_EQ(SemCloseMutex(&h), SEMERR_BUSY);
    }).join();

    EXPECT_EQ(SemReleaseMutex(&h), 0u);
    EXPECT_EQ(SemReleaseMutex(&h), 0u);
    EXPECT_EQ(SemQueryMutex(&h, &fOwned, &owner, &count), 0u);
    EXPECT_EQ(fOwned, 0u);
    std::thread([&] {
        EXPECT_EQ(SemRequestMutex(&h, 0), 0u);
        EXPECT_EQ(SemReleaseMutex(&h), 0u);
    }).join();

    EXPECT_EQ(SemCloseMutex(&h), 0u);
    // Closing leaves the caller's variable as it was. Had it been set to 0, this request would
    // succeed without effect, as handle 0 does.
    EXPECT_EQ(SemRequestMutex(&h, 0), SEMERR_INVALID_HANDLE);
    EXPECT_EQ(SemCloseMutex(&h), SEMERR_INVALID_HANDLE);

    // The slot is reused under a new handle; the old one stays dead.
    ULONG h2 = 0;
    ASSERT_EQ(SemCreateMutex(&h2, 0, 0, 0), 0u);
    EXPECT_NE(h2, h);
    EXPECT_EQ(SemRequestMutex(&h, 0), SEMERR_INVALID_HANDLE);
    EXPECT_EQ(SemCloseMutex(&h2), 0u);
}

TEST(Mutex, ExcludesConcurrentThreads)
{
    ULONG h = 0;
    ASSERT_EQ(SemCreateMutex(&h, 0, 0, 0), 0u);
    long counter = 0;  // deliberately not atomic
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                ASSERT_EQ(SemRequestMutex(&h, SEM_INDEFINITE_WAIT), 0u);
                // Reading and writing in two steps lets an overlapping thread lose an update, so 4
                // * 20000 = 80000 is reached only if the mutex excludes.
                long v = counter;
                counter = v + 1;
                ASSERT_EQ(SemReleaseMutex(&h), 0u);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
    EXPECT_EQ(SemCloseMutex(&h), 0u);
}

TEST(Mutex, CloseWakesWaitersWithInvalidHandle)
{
    ULONG h = 0;
    ASSERT_EQ(SemCreateMutex(&h, 0, 0, 0), 0u);
    ASSERT_EQ(SemRequestMutex(&h, 0), 0u);
    std::atomic<ULONG> rc{12345};
    std::thread waiter([&] { rc = SemRequestMutex(&h, SEM_INDEFINITE_WAIT); });
    // If the waiter starts later than this, it finds a closed handle and gets the same code, so
    // the result does not depend on timing.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(SemCloseMutex(&h), 0u) << "the owner may close";
    waiter.join();
    EXPECT_EQ(rc.load(), SEMERR_INVALID_HANDLE);
}

TEST(Mutex, WrongKindIsInvalid)
{
    ULONG hev = 0;
    ASSERT_EQ(SemCreateEvent(&hev, 0, 0, 0), 0u);
    // The handle is live, so the call has to check the object's kind as well.
    EXPECT_EQ(SemRequestMutex(&hev, 0), SEMERR_INVALID_HANDLE);
    EXPECT_EQ(SemWaitCount(&hev, 1, 0), SEMERR_INVALID_HANDLE);
    ULONG bogus = 0x7FF00000u | 4000u;
    EXPECT_EQ(SemRequestMutex(&bogus, 0), SEMERR_INVALID_HANDLE);
    EXPECT_EQ(SemCloseEvent(&hev), 0u);
}

TEST(Event, WaitTimesOutThenWakesOnPost)
{
    ULONG hev = 0;
    ASSERT_EQ(SemCreateEvent(&hev, 0, 0, 0), 0u);
    EXPECT_EQ(SemWaitEvent(&hev, 30), SEMERR_TIMEOUT);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            EXPECT_EQ(SemWaitEvent(&hev, SEM_INDEFINITE_WAIT), 0u);
            ++woken;
        });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(woken.load(), 0);
    EXPECT_EQ(SemPostEvent(&hev), 0u);
    // The event is already set, yet this post still counts, which gives the 2 posts read below.
    EXPECT_EQ(SemPostEvent(&hev), 0u);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 3);
    ULONG posts = 0;
    EXPECT_EQ(SemQueryEvent(&hev, &posts), 0u);
    EXPECT_EQ(posts, 2u);
    EXPECT_EQ(SemWaitEvent(&hev, 0), 0u) << "stays set until reset";
    // The reset hands back the posts gathered so far and then clears the event, so the next wait
    // times out.
    EXPECT_EQ(SemResetEvent(&hev, &posts), 0u);
    EXPECT_EQ(posts, 2u);
    EXPECT_EQ(SemWaitEvent(&hev, 0), SEMERR_TIMEOUT);
    EXPECT_EQ(SemCloseEvent(&hev), 0u);
}

TEST(Count, WaitTakesWhatChangeGives)
{
    ULONG h = 0;
    ASSERT_EQ(SemCreateCount(&h, 1, 0, 0), 0u);
    // A wait that times out must take nothing. Had it kept the 1 available, the final count below
    // would be 0.
    EXPECT_EQ(SemWaitCount(&h, 2, 20), SEMERR_TIMEOUT);
    std::thread taker([&] { EXPECT_EQ(SemWaitCount(&h, 2, SEM_INDEFINITE_WAIT), 0u); });
    std::this_thread::sleep_for(10ms);
    // 1 + 2 = 3 covers the taker's 2 and leaves 1.
    EXPECT_EQ(SemChangeCount(&h, 2), 0u);
    taker.join();
    ULONG c = 99;
    EXPECT_EQ(SemQueryCount(&h, &c), 0u);
    EXPECT_EQ(c, 1u);
    // The change is read as signed: 1 - 5 would be -4, and the count stops at 0.
    EXPECT_EQ(SemChangeCount(&h, ULONG(-5)), 0u);
    EXPECT_EQ(SemQueryCount(&h, &c), 0u);
    EXPECT_EQ(c, 0u) << "never below zero";
    EXPECT_EQ(SemWaitCount(&h, 0, 0), SEMERR_TIMEOUT) << "0 counts as 1";
    EXPECT_EQ(SemCloseCount(&h), 0u);
}
