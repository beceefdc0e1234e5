// Linked lists: insertion, numbering, removal, sorting, sorted insertion, deleting.
#include "qelbase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// True when a may stay in front of b, equal values included. The data pointers must refer to int.
BOOL NotGreater(void* a, void* b) { return *static_cast<int*>(a) <= *static_cast<int*>(b); }

// Records the memory in use before each test and demands the same figures afterwards, so every
// test has to free its lists, its unlinked items and its own data.
class Links : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Start-up comes first, so that whatever it allocates belongs to the starting figures.
        BaseInit();
        MemQueryStatus(&bytes0_, &blocks0_);
    }
    void TearDown() override
    {
        ULONG bytes, blocks;
        MemQueryStatus(&bytes, &blocks);
        EXPECT_EQ(bytes, bytes0_);
        EXPECT_EQ(blocks, blocks0_);
    }
    ULONG bytes0_ = 0, blocks0_ = 0;
};

// Checks every invariant of a list and returns its data in chain order.
std::vector<void*> Walk(const LST* plst)
{
    std::vector<void*> data;
    const LSTITEM* prev = nullptr;
    // prev trails by one item. At the end it is the last item, or null for an empty list, which is
    // what pliLast must hold.
    for (const LSTITEM* pli = plst->pliFirst; pli; prev = pli, pli = pli->pliNext) {
        EXPECT_EQ(pli->fInList, 1u);
        EXPECT_EQ(pli->plst, plst);
        EXPECT_EQ(pli->pliPrev, prev);
        if (plst->fNumbered) {
            EXPECT_EQ(pli->ulNumber, ULONG(data.size()));
        }
        data.push_back(pli->pData);
        // Ends the walk if the chain loops: with a count of 3 it stops at the fourth item, and the
        // count check below then fails.
        if (data.size() > plst->ulCount) break;
    }
    EXPECT_EQ(plst->pliLast, prev);
    EXPECT_EQ(ULONG(data.size()), plst->ulCount);
    return data;
}

// Goes through Walk, so each comparison of values checks the links and numbers too. The data must
// not be null.
std::vector<int> Values(const LST* plst)
{
    std::vector<int> v;
    for (void* p : Walk(plst)) v.push_back(*static_cast<int*>(p));
    return v;
}

TEST_F(Links, NumberingFollowsInsertionAndRemoval)
{
    int a[5] = {10, 11, 12, 13, 14};
    LST* plst = LstNewList(LST_NUMBERED);
    ASSERT_NE(plst, nullptr);
    EXPECT_EQ(plst->fNumbered, 1u);
    EXPECT_NE(MemRefFromPtr(plst), 0u);  // records may point at a list
    LSTITEM* pli[5];
    for (int i = 0; i < 3; ++i) pli[i] = LstInsert(plst, &a[i], LST_AT_END);
    EXPECT_EQ(pli[0]->ulNumber, 0u);
    EXPECT_EQ(pli[1]->ulNumber, 1u);
    EXPECT_EQ(pli[2]->ulNumber, 2u);
    // Without LST_AT_END the item goes to the front, and the three items behind it move up by one
    // number.
    pli[3] = LstInsert(plst, &a[3], 0);
    EXPECT_EQ(plst->pliFirst, pli[3]);
    EXPECT_EQ(Values(plst), (std::vector<int>{13, 10, 11, 12}));  // Walk checks the numbers 0..3
    pli[4] = LstNew(&a[4]);
    EXPECT_TRUE(LstInsertAfter(plst, pli[4], pli[0]));
    EXPECT_EQ(Values(plst), (std::vector<int>{13, 10, 14, 11, 12}));

    EXPECT_TRUE(LstRemoveItem(pli[0]));
    EXPECT_EQ(pli[0]->fInList, 0u);
    EXPECT_EQ(pli[0]->pliPrev, nullptr);
    EXPECT_EQ(pli[0]->pliNext, nullptr);
    EXPECT_EQ(pli[0]->ulNumber, 0u);
    EXPECT_EQ(pli[0]->plst, plst);  // kept after removal
    EXPECT_EQ(Values(plst), (std::vector<int>{13, 14, 11, 12}));
    // plst still points at the list, so it is fInList that marks the item as removed.
    EXPECT_FALSE(LstRemoveItem(pli[0]));
    // A refused delete does not free the item, which is why LstFree can release it a few lines
    // below.
    EXPECT_FALSE(LstDelete(pli[0]));
    EXPECT_TRUE(LstRemoveItem(nullptr));
    EXPECT_TRUE(LstDelete(nullptr));
    EXPECT_TRUE(LstFree(pli[0]));
    // Unlinks and frees in one step, so pli[2] must not be used afterwards.
    EXPECT_TRUE(LstDelete(pli[2]));
    EXPECT_EQ(Values(plst), (std::vector<int>{13, 14, 11}));
    EXPECT_EQ(LstGetItem(plst, &a[4]), pli[4]);
    EXPECT_EQ(LstGetItem(plst, &a[2]), nullptr);
    EXPECT_EQ(LstGetItem(nullptr, &a[4]), nullptr);
    // Frees the items still linked along with the list. The data are local ints and are not the
    // list's to free.
    EXPECT_TRUE(LstFreeList_(plst));
    EXPECT_TRUE(LstFreeList_(nullptr));
}

TEST_F(Links, InsertionsAtTheEndsAndNextToItems)
{
    int a[4] = {1, 2, 3, 4};
    LST* plst = LstNewList(0);
    LSTITEM* p0 = LstNew(&a[0]);
    EXPECT_TRUE(LstInsertAfter(plst, p0, nullptr));  // empty list: first and last
    EXPECT_EQ(plst->pliFirst, p0);
    EXPECT_EQ(plst->pliLast, p0);
    LSTITEM* p1 = LstNew(&a[1]);
    EXPECT_TRUE(LstInsertBefore(plst, p1, nullptr));  // appends
    EXPECT_EQ(p1->pliPrev, p0);
    EXPECT_EQ(plst->pliLast, p1);
    LSTITEM* p2 = LstNew(&a[2]);
    EXPECT_TRUE(LstInsertBefore(plst, p2, p0));  // new first
    LSTITEM* p3 = LstNew(&a[3]);
    EXPECT_TRUE(LstInsertAfter(plst, p3, p1));  // new last
    // Step by step: 1, then 1 2, then 3 1 2, then 3 1 2 4.
    EXPECT_EQ(Values(plst), (std::vector<int>{3, 1, 2, 4}));
    EXPECT_EQ(p0->ulNumber, 0u);  // not numbered: left as it was

    // Refused: null arguments, an item already in a list, a position in another list.
    LST* plstOther = LstNewList(0);
    LSTITEM* pOther = LstInsert(plstOther, &a[0], LST_AT_END);
    LSTITEM* pFree = LstNew(&a[1]);
    // p2 is already linked, so it is refused both for its own list and for another one.
    EXPECT_FALSE(LstInsertItem(plst, p2, LST_AT_END));
    EXPECT_FALSE(LstInsertAfter(plst, p2, p0));
    EXPECT_FALSE(LstInsertBefore(plstOther, p2, nullptr));
    EXPECT_FALSE(LstInsertItem(nullptr, pFree, 0));
    EXPECT_FALSE(LstInsertItem(plst, nullptr, 0));
    EXPECT_FALSE(LstInsertAfter(plst, pFree, pOther));
    EXPECT_FALSE(LstInsertBefore(plst, pFree, pOther));
    EXPECT_EQ(LstInsert(nullptr, &a[0], 0), nullptr);
    EXPECT_EQ(Values(plst), (std::vector<int>{3, 1, 2, 4}));
    EXPECT_EQ(Values(plstOther), (std::vector<int>{1}));

    // An item freed while still linked leaves its list sound.
    EXPECT_TRUE(LstFree(p1));
    EXPECT_EQ(Values(plst), (std::vector<int>{3, 1, 4}));

    // Every insertion of pFree was refused, so it still belongs to the caller and has to be freed
    // separately.
    EXPECT_TRUE(LstFree(pFree));
    EXPECT_TRUE(LstFree(nullptr));
    EXPECT_TRUE(LstFreeList_(plstOther));
    EXPECT_TRUE(LstFreeList_(plst));
}

TEST_F(Links, SortOrdersEveryLength)
{
    // A fixed seed gives the same data on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (ULONG options : {0u, ULONG(LST_NUMBERED)}) {
        for (int n : {0, 1, 2, 3, 11, 12, 13, 14, 15, 40, 200}) {
            // Range 3 forces many equal values, range 1000 gives mostly different ones.
            for (int range : {3, 1000}) {
                std::vector<int> v(n);
                for (int& x : v) x = int(rng() % range);
                LST* plst = LstNewList(options);
                for (int& x : v) LstInsert(plst, &x, LST_AT_END);
                EXPECT_TRUE(LstSort(plst, NotGreater));
                // The copy is sorted, not v itself: the list items point at the elements of v, and
                // reordering those would change the list's values.
                std::vector<int> want = v;
                std::sort(want.begin(), want.end());
                EXPECT_EQ(Values(plst), want) << "n=" << n << " range=" << range;
                LstFreeList_(plst);
            }
        }
    }
    EXPECT_FALSE(LstSort(nullptr, NotGreater));
    LST* plst = LstNewList(0);
    EXPECT_FALSE(LstSort(plst, nullptr));
    LstFreeList_(plst);
}

TEST_F(Links, TwoItemsOutOfOrder)
{
    int a = 2, b = 1;
    LST* plst = LstNewList(LST_NUMBERED);
    LSTITEM* pa = LstInsert(plst, &a, LST_AT_END);
    LSTITEM* pb = LstInsert(plst, &b, LST_AT_END);
    EXPECT_TRUE(LstSort(plst, NotGreater));
    // Sorting relinks the items and leaves their data alone, so pb itself must now be first.
    EXPECT_EQ(plst->pliFirst, pb);
    EXPECT_EQ(plst->pliLast, pa);
    EXPECT_EQ(plst->ulCount, 2u);
    EXPECT_EQ(Values(plst), (std::vector<int>{1, 2}));
    LstFreeList_(plst);
}

TEST_F(Links, SortedInsertionPutsEqualItemsNewestFirst)
{
    int a[] = {5, 3, 5, 1, 9, 3};
    LST* plst = LstNewList(LST_NUMBERED);
    for (int& x : a) ASSERT_NE(LstInsertSorted(plst, &x, NotGreater), nullptr);
    std::vector<void*> got = Walk(plst);
    // Compares addresses, since equal values cannot be told apart otherwise. The second 5 (a[2])
    // lands before the first (a[0]), and the second 3 (a[5]) before the first (a[1]).
    std::vector<void*> want = {&a[3], &a[5], &a[1], &a[2], &a[0], &a[4]};
    EXPECT_EQ(got, want);
    EXPECT_EQ(LstInsertSorted(nullptr, &a[0], NotGreater), nullptr);
    EXPECT_EQ(LstInsertSorted(plst, &a[0], nullptr), nullptr);
    LstFreeList_(plst);
}

TEST_F(Links, DeleteAllKeepsDataAndDeleteAllBothFreesIt)
{
    for (bool fBoth : {false, true}) {
        LST* plst = LstNewList(0);
        std::vector<void*> data;
        for (int i = 0; i < 5; ++i) {
            data.push_back(MemAllocMem(32));
            LstInsert(plst, data.back(), LST_AT_END);
        }
        LstInsert(plst, nullptr, LST_AT_END);  // a null datum is skipped
        ULONG blocksBefore;
        MemQueryStatus(nullptr, &blocksBefore);
        EXPECT_TRUE(fBoth ? LstDeleteAllBoth(plst) : LstDeleteAll(plst));
        EXPECT_EQ(plst->ulCount, 0u);
        EXPECT_EQ(plst->pliFirst, nullptr);
        EXPECT_EQ(plst->pliLast, nullptr);
        ULONG blocksAfter;
        MemQueryStatus(nullptr, &blocksAfter);
        // Six items are freed, the one with the null datum included, and with fBoth the five data
        // blocks as well, so 11 in all. The list itself stays allocated.
        EXPECT_EQ(blocksAfter, blocksBefore - 6 - (fBoth ? 5 : 0));
        // After LstDeleteAllBoth these pointers are dead, so the data may be freed here just in
        // the other case.
        if (!fBoth)
            for (void* p : data) MemFreeMem_(p);
        LstFreeList_(plst);
    }
    EXPECT_TRUE(LstDeleteAll(nullptr));
    EXPECT_TRUE(LstDeleteAllBoth(nullptr));
}

TEST_F(Links, LockAndUnlock)
{
    LST* plst = LstNewList(0);
    EXPECT_TRUE(LstLock(plst));
    EXPECT_TRUE(LstLock(plst));  // the holder may lock again
    // Each lock needs its own unlock, so two follow.
    EXPECT_TRUE(LstUnlock(plst));
    EXPECT_TRUE(LstUnlock(plst));
    EXPECT_FALSE(LstLock(nullptr));
    EXPECT_FALSE(LstUnlock(nullptr));
    LstFreeList_(plst);
}

}  // namespace
