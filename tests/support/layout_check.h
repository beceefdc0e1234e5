// Checks a structure descriptor against the C++ record it describes.
//
//   QEL_EXPECT_LAYOUT(sdscSTNID, STNID, achStation, achLocation, achChannel);
//
// names the record's members in the descriptor's slot order, one per used field, and checks:
// the field count; cbStruct == sizeof and cbAlign == alignof of the record; each field's offset
// under the layout rule equals offsetof of its member and its size equals the member's size;
// the dense walk of the byte swapper agrees (every gap is a described filler); type codes that
// can be laid out and the sub-descriptors they need (lists and pointers flagged FF_NOINI may
// have none); FT_DOTTED pieces that fill its width.
// QEL_ASSERT_LAYOUT is the fatal form. CheckLayout() is the function behind both, for a list of
// {name, offset, size} built by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <sstream>

#include "base/descwalk.h"
#include "qelbase.h"

namespace qel::test {

struct MemberInfo {
    const char* pszMember;
    size_t ulOffset;
    size_t cbMember;
};

inline ::testing::AssertionResult CheckLayout(const SDSC& s, const char* pszRecord, size_t cbStruct,
                                              size_t cbAlign, std::initializer_list<MemberInfo> members)
{
    using namespace qel::desc;
    std::ostringstream why;
    if (s.cFields > SDSC_MAXFIELDS) why << "\n  cFields " << s.cFields << " exceeds " << SDSC_MAXFIELDS;
    if (s.cFields != members.size())
        why << "\n  cFields " << s.cFields << " but " << members.size() << " members listed";
    if (s.cbStruct != cbStruct) why << "\n  cbStruct " << s.cbStruct << " but sizeof " << cbStruct;
    if (s.cbAlign != cbAlign) why << "\n  cbAlign " << s.cbAlign << " but alignof " << cbAlign;

    const MemberInfo* pm = members.begin();
    ULONG dense = 0, end = 0;
    ForEachField(s, Walk::Aligned, [&](const Slot& sl) {
        const FDSC& f = *sl.pfdsc;
        const char* name = f.pszFieldName ? f.pszFieldName : "(unnamed)";
        std::ostringstream at;
        at << "\n  field " << sl.ulIndex << " \"" << name << "\"";
        ULONG t = f.ulTypeCode;
        if (!IsLaidOut(t)) {
            why << at.str() << ": type code " << t << " cannot be laid out";
            return;
        }
        // Lists and pointers that the INI code steps over need no sub-descriptor.
        bool fList = t == FT_STRUCTLIST || t == FT_PSTRUCT || t == FT_VALUELIST;
        bool needSub = t == FT_DOTTED || t == FT_STRUCT || t == FT_ENUM16 || t == FT_ENUM32 ||
                       (fList && !(f.flFlags & FF_NOINI));
        if (needSub && !f.pvSub) why << at.str() << ": no sub-descriptor";
        if (t == FT_DOTTED && f.pvSub) {
            const SDSC& p = *SubSdsc(f);
            ULONG w = 0;
            for (ULONG i = 0; i < FieldCount(p); ++i) {
                if (p.afdsc[i].ulTypeCode != FT_CHARS) why << at.str() << ": piece " << i << " is not FT_CHARS";
                w += p.afdsc[i].cCount;
            }
            if (w != f.cCount) why << at.str() << ": pieces are " << w << " bytes, width " << f.cCount;
        }
        if (f.cCount == 0) why << at.str() << ": count 0";
        if (sl.ulOffset != dense)
            why << at.str() << ": implicit gap of " << (sl.ulOffset - dense)
                << " bytes before it (describe it with a filler field)";
        if (pm < members.end()) {
            if (sl.ulOffset != pm->ulOffset)
                why << at.str() << ": at offset " << sl.ulOffset << " but member " << pm->pszMember << " is at "
                    << pm->ulOffset;
            if (sl.cbField != pm->cbMember)
                why << at.str() << ": " << sl.cbField << " bytes but member " << pm->pszMember << " has "
                    << pm->cbMember;
            ++pm;
        }
        dense = sl.ulOffset + sl.cbField;
        end = dense;
    });
    if (end > s.cbStruct) why << "\n  fields end at " << end << ", past cbStruct " << s.cbStruct;
    std::string w = why.str();
    if (w.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "descriptor of " << pszRecord << " does not match the record:" << w;
}

}  // namespace qel::test

#define QEL_LAYOUT_PARENS ()
#define QEL_LAYOUT_EXPAND(...) QEL_LAYOUT_EXPAND4(QEL_LAYOUT_EXPAND4(QEL_LAYOUT_EXPAND4(QEL_LAYOUT_EXPAND4(__VA_ARGS__))))
#define QEL_LAYOUT_EXPAND4(...) QEL_LAYOUT_EXPAND3(QEL_LAYOUT_EXPAND3(QEL_LAYOUT_EXPAND3(QEL_LAYOUT_EXPAND3(__VA_ARGS__))))
#define QEL_LAYOUT_EXPAND3(...) QEL_LAYOUT_EXPAND2(QEL_LAYOUT_EXPAND2(QEL_LAYOUT_EXPAND2(QEL_LAYOUT_EXPAND2(__VA_ARGS__))))
#define QEL_LAYOUT_EXPAND2(...) QEL_LAYOUT_EXPAND1(QEL_LAYOUT_EXPAND1(QEL_LAYOUT_EXPAND1(QEL_LAYOUT_EXPAND1(__VA_ARGS__))))
#define QEL_LAYOUT_EXPAND1(...) __VA_ARGS__
#define QEL_LAYOUT_MEMBER(S, m) ::qel::test::MemberInfo{#m, offsetof(S, m), sizeof(S::m)},
#define QEL_LAYOUT_FOR_EACH(S, ...) __VA_OPT__(QEL_LAYOUT_EXPAND(QEL_LAYOUT_HELPER(S, __VA_ARGS__)))
#define QEL_LAYOUT_HELPER(S, a, ...) QEL_LAYOUT_MEMBER(S, a) __VA_OPT__(QEL_LAYOUT_AGAIN QEL_LAYOUT_PARENS(S, __VA_ARGS__))
#define QEL_LAYOUT_AGAIN() QEL_LAYOUT_HELPER

#define QEL_CHECK_LAYOUT(sdsc, S, ...) \
    ::qel::test::CheckLayout((sdsc), #S, sizeof(S), alignof(S), {QEL_LAYOUT_FOR_EACH(S, __VA_ARGS__)})
#define QEL_EXPECT_LAYOUT(sdsc, S, ...) EXPECT_TRUE(QEL_CHECK_LAYOUT(sdsc, S, __VA_ARGS__))
#define QEL_ASSERT_LAYOUT(sdsc, S, ...) ASSERT_TRUE(QEL_CHECK_LAYOUT(sdsc, S, __VA_ARGS__))
