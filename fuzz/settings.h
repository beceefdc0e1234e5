// A record with every kind of field the INI reader handles: shared by the INI fuzz target and
// the corpus generator.
#pragma once

#include <qelacq.h>

namespace qelfuzz {

// Small record that SETTINGS holds in three ways: embedded as item, as the elements of plstItems,
// and through the pointer pitem. All three are described by sdscITEM, so a change here reaches
// each of them.
struct ITEM {
    LONG lValue;
    CHAR szName[12];
};
// constinit makes the compiler build the table, so no start-up order matters; const gives each
// source file that includes the header its own copy.
constinit const SDSC sdscITEM = QEL_SDSC(ITEM, 4,
    QEL_FIELD(ITEM, lValue, 1, "Value", 0, FT_LONG),
    QEL_FIELD(ITEM, szName, 2, "Name", 0, FT_STRING));

// The values have a gap, so a name's position is not its value: "Auto" is fourth but stands for 9.
// The 16-bit usMode and the 32-bit ulMode share this table.
constinit const EDSC edscMODE = QEL_EDSC({"Off", 0}, {"Slow", 1}, {"Fast", 2}, {"Auto", 9});
// Describes one element of plstNumbers, not a member of a record.
constinit const FDSC fdscNUMBER = QEL_FDSC(0, "Number", 0, FT_LONG, 1, nullptr, nullptr);
constinit const FDSC fdscWORD = QEL_FDSC(0, "Word", 0, FT_PSZ, 1, nullptr, nullptr);

struct SETTINGS {
    USHORT fOn;
    BYTE abBytes[2];
    ULONG fEnabled;
    SHORT asShort[3];
    USHORT usPort;
    LONG lCount;
    ULONG ulMask;
    float fltRatio;
    // Carries FF_NOINI and number 0 in sdscSETTINGS, while the other members are numbered 1 to 23
    // in order.
    ULONG ulSpare;
    DOUBLE dScale;
    REALTIME rtStart;
    CHAR szName[20];
    CHAR achCode[8];
    // Its length is repeated as the 10 in sdscSETTINGS; change both together.
    CHAR achId[10];
    USHORT usMode;
    ULONG ulMode;
    ULONG flVerbosity;
    ULONG ulInterval;
    Ptr32<char> pszText;
    ITEM item;
    Ptr32<LST> plstItems;
    Ptr32<LST> plstNumbers;
    Ptr32<LST> plstWords;
    Ptr32<ITEM> pitem;
};
// A new member of SETTINGS needs its own entry here. "%hx" and "%lx" put usPort and ulMask in
// hexadecimal, so 255 is ff.
constinit const SDSC sdscSETTINGS = QEL_SDSC(SETTINGS, 8,
    QEL_FIELD(SETTINGS, fOn, 1, "On", 0, FT_BOOL16),
    QEL_FIELD(SETTINGS, abBytes, 2, "Byte", 0, FT_BYTE),
    QEL_FIELD(SETTINGS, fEnabled, 3, "Enabled", 0, FT_BOOL32),
    QEL_FIELD(SETTINGS, asShort, 4, "Short", 0, FT_SHORT),
    QEL_FIELD(SETTINGS, usPort, 5, "Port", 0, FT_USHORT, "%hx"),
    QEL_FIELD(SETTINGS, lCount, 6, "Count", 0, FT_LONG),
    QEL_FIELD(SETTINGS, ulMask, 7, "Mask", 0, FT_ULONG, "%lx"),
    QEL_FIELD(SETTINGS, fltRatio, 8, "Ratio", 0, FT_FLOAT),
    QEL_FIELD(SETTINGS, ulSpare, 0, "Spare", FF_NOINI, FT_ULONG),
    QEL_FIELD(SETTINGS, dScale, 9, "Scale", 0, FT_DOUBLE, "%8.3lf"),
    QEL_FIELD(SETTINGS, rtStart, 10, "Start", 0, FT_REALTIME),
    QEL_FIELD(SETTINGS, szName, 11, "Name", 0, FT_STRING),
    QEL_FIELD(SETTINGS, achCode, 12, "Code", 0, FT_CHARS),
    QEL_FIELD_N(SETTINGS, achId, 13, "Id", 0, FT_DOTTED, 10, nullptr, &sdscSTNID),
    QEL_FIELD(SETTINGS, usMode, 14, "Mode16", 0, FT_ENUM16, nullptr, &edscMODE),
    QEL_FIELD(SETTINGS, ulMode, 15, "Mode32", 0, FT_ENUM32, nullptr, &edscMODE),
    QEL_FIELD(SETTINGS, flVerbosity, 16, "Verbosity", 0, FT_VERBOSITY),
    QEL_FIELD(SETTINGS, ulInterval, 17, "Interval", 0, FT_INTERVAL),
    QEL_FIELD(SETTINGS, pszText, 18, "Text", 0, FT_PSZ),
    QEL_FIELD(SETTINGS, item, 19, "Item", 0, FT_STRUCT, nullptr, &sdscITEM),
    QEL_FIELD(SETTINGS, plstItems, 20, "Items", 0, FT_STRUCTLIST, nullptr, &sdscITEM),
    QEL_FIELD(SETTINGS, plstNumbers, 21, "Numbers", 0, FT_VALUELIST, nullptr, &fdscNUMBER),
    QEL_FIELD(SETTINGS, plstWords, 22, "Words", 0, FT_VALUELIST, nullptr, &fdscWORD),
    QEL_FIELD(SETTINGS, pitem, 23, "Extra", 0, FT_PSTRUCT, nullptr, &sdscITEM));
// Wraps the whole record as a single FT_STRUCT field named "Settings", from which every table
// above can be reached.
constinit const FDSC fdscSETTINGS = QEL_FDSC(0, "Settings", 0, FT_STRUCT, 1, nullptr, &sdscSETTINGS);

}  // namespace qelfuzz
