// INI files, data packing and wildcard matching.
#include "qelbase.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Measures how fast a list of fixed records is written to and read from an INI file, how fast one
// record is packed, and how fast wildcards are matched. The struct's fields are described once, in
// a table that both the list descriptor and the single-record descriptor point to. The file cases
// share MakeItems and FreeItems, which build and release the list outside the timed loop.
struct ITEM {
    char szName[24];
    double dValue;
    LONG alCount[4];
    char achCode[8];
};
constinit const SDSC sdscITEM = QEL_SDSC(ITEM, 8,
    QEL_FIELD(ITEM, szName, 1, "Name", 0, FT_STRING),
    QEL_FIELD(ITEM, dValue, 2, "Value", 0, FT_DOUBLE),
    QEL_FIELD(ITEM, alCount, 3, "Count", 0, FT_LONG),
    QEL_FIELD(ITEM, achCode, 4, "Code", 0, FT_CHARS));
constinit const FDSC fdscITEMS = QEL_FDSC(0, "Item", 0, FT_STRUCTLIST, 1, nullptr, &sdscITEM);
constinit const FDSC fdscITEM = QEL_FDSC(0, "Item", 0, FT_STRUCT, 1, nullptr, &sdscITEM);

LST* MakeItems(int n)
{
    LST* plst = LstNewList(0);
    for (int i = 0; i < n; ++i) {
        ITEM* p = static_cast<ITEM*>(MemAllocMem_(sizeof(ITEM), __LINE__, __FILE__));
        std::snprintf(p->szName, sizeof p->szName, "item%d", i);
        p->dValue = i * 0.5;
        for (int k = 0; k < 4; ++k) p->alCount[k] = i * k;
        // Eight bytes fill the array exactly and leave no room for a terminating zero, so this
        // field is not a C string.
        std::memcpy(p->achCode, "CODE    ", 8);
        LstInsert(plst, p, LST_AT_END);
    }
    return plst;
}

void FreeItems(LST* plst)
{
    while (plst->pliFirst) {
        // The record must go before its node, because it is reached through that node.
        MemFreeMem_(plst->pliFirst->pData);
        LstDelete(plst->pliFirst);
    }
    LstFreeList_(plst);
}

std::string TempName()
{
    return "/tmp/qelbench_ini_" + std::to_string(::getpid()) + ".ini";
}

void BM_IniWrite(benchmark::State& state)
{
    Ptr32<LST> items = MakeItems(int(state.range(0)));
    std::string name = TempName();
    for (auto _ : state) {
        INIFILE* pini = IniOpen(name.c_str(), 0);
        IniWrite(pini, &items, &fdscITEMS);
        IniClose(pini);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    FreeItems(items);
    ::unlink(name.c_str());
}
BENCHMARK(BM_IniWrite)->Arg(100)->Arg(700);

void BM_IniOpenRead(benchmark::State& state)
{
    Ptr32<LST> items = MakeItems(int(state.range(0)));
    std::string name = TempName();
    INIFILE* pini = IniOpen(name.c_str(), 0);
    IniWrite(pini, &items, &fdscITEMS);
    IniClose(pini);
    for (auto _ : state) {
        pini = IniOpen(name.c_str(), INI_READ);
        Ptr32<LST> back;
        IniRead(pini, &back, &fdscITEMS);
        IniClose(pini);
        // This release is inside the timed loop, so the figure covers open, read, close and
        // freeing the list.
        if (back) FreeItems(back);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    FreeItems(items);
    ::unlink(name.c_str());
}
BENCHMARK(BM_IniOpenRead)->Arg(100)->Arg(700);

void BM_IniPackData(benchmark::State& state)
{
    ITEM it{};
    std::strcpy(it.szName, "x");
    unsigned char buf[128];
    for (auto _ : state) {
        IniPackData(&fdscITEM, &it, buf);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_IniPackData);

void BM_FilFileMatch(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(FilFileMatch("*a*b*c*.dat", "xxaxxbxxcxx_2020_01_01.dat"));
        // The text holds no b, so this match fails, but only after the stars have had many ways to
        // share out the a's.
        benchmark::DoNotOptimize(FilFileMatch("*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));
    }
}
BENCHMARK(BM_FilFileMatch);

}  // namespace

BENCHMARK_MAIN();
