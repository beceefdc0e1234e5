// Conversion of single described values to and from text, verbosity masks and intervals.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "qelbase.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Gives the bytes of a value as they lie in memory. The tables name the type explicitly, as in
// B<USHORT>(1), because a plain 1 would be an int and give four bytes to a two-byte field.
// Comparing bytes also tells -0.0 from 0.0, which == does not.
template <class T>
Bytes B(T v)
{
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}
// Builds a fixed-size text field: shorter text is filled up with NULs, so "abc" in 8 bytes has
// five of them, and longer text is cut without a terminator.
Bytes Chars(const char* s, size_t n)
{
    Bytes b(n, 0);
    std::memcpy(b.data(), s, std::min(n, std::strlen(s)));
    return b;
}
// Copies exactly n bytes, NULs among them, where Chars would stop at the first one. The literal
// must have at least n bytes, counting its own terminator.
Bytes Raw(const char* s, size_t n) { return Bytes(s, s + n); }

// Three char arrays lie without padding at offsets 0, 5 and 7, ten bytes in all. The dotted fields
// in the tables use that 10 as their count, so a changed width here must be changed there too.
struct PIECES {
    char achStation[5];
    char achLocation[2];
    char achChannel[3];
};
// The order of the fields is the order of the pieces in dotted text: "ABC.00.BHZ" fills five, two
// and three characters, each padded with blanks. With constinit the descriptor must be initialised
// at compile time, or it does not build.
constinit const SDSC sdscPIECES = QEL_SDSC(PIECES, 1,
    QEL_FIELD(PIECES, achStation, 1, "Station", 0, FT_CHARS),
    QEL_FIELD(PIECES, achLocation, 2, "Location", 0, FT_CHARS),
    QEL_FIELD(PIECES, achChannel, 3, "Channel", 0, FT_CHARS));
// "Wide" is deliberately larger than 16 bits. A 16-bit field can only hold its low half, 3, and
// that is shown as "Wide", while a 32-bit field holding 3 matches no entry.
constinit const EDSC edscEMERGENCE = QEL_EDSC({"None", 0}, {"Slow", 1}, {"Sharp", 2}, {"Wide", 0x10003});

// Makes a descriptor for one value on its own. For the text types count is the field's width in
// bytes, and sub is the enumeration or structure descriptor that the enum and dotted types need.
// The descriptor keeps only the pointer, so sub must outlive it.
FDSC F(ULONG type, ULONG count = 1, PCSZ fmt = nullptr, const void* sub = nullptr)
{
    return FDSC{1, "Field", 0, type, count, fmt, sub};
}

// Works on its own copy of the data. The buffer is filled with Z first, so a missing terminator
// would show up as extra letters in the returned text. The conversion gets the address of the data
// pointer, and the check after the call makes sure the pointer itself was not moved.
std::string ToText(const FDSC& f, Bytes data)
{
    data.resize(data.size() + 8); // room the conversion must not use
    char buf[CB_CONVERT_BUFFER];
    std::memset(buf, 'Z', sizeof buf);
    void* p = data.data();
    EXPECT_TRUE(IniConvertToString(&p, buf, &f));
    EXPECT_EQ(p, data.data());
    return buf;
}

}  // namespace

TEST(Convert, ToString)
{
    // Only the value 1 is TRUE, and all 32 bits count in the wider type, so 0x10001 is FALSE. A
    // format is used only if it holds a single conversion that fits the type; a second one, %n, a
    // star or a numbered argument brings back the default. The size letter narrows the value:
    // 70000 through %hd is 70000 - 65536 = 4464. In dotted text trailing blanks are dropped from
    // each piece, so ten blanks leave only the two dots.
    const struct {
        FDSC f;
        Bytes data;
        const char* text;
    } cases[] = {
        {F(FT_BOOL16), B<USHORT>(1), "TRUE"},
        {F(FT_BOOL16), B<USHORT>(2), "FALSE"},
        {F(FT_BOOL32), B<ULONG>(1), "TRUE"},
        {F(FT_BOOL32), B<ULONG>(0x10001), "FALSE"},
        {F(FT_BOOL32, 1, "%-6s|"), B<ULONG>(1), "TRUE  |"},
        {F(FT_BYTE), B<BYTE>(255), "255"},
        {F(FT_SHORT), B<SHORT>(-5), "-5"},
        {F(FT_USHORT), B<USHORT>(65535), "65535"},
        {F(FT_LONG), B<LONG>(-70000), "-70000"},
        {F(FT_ULONG), B<ULONG>(4294967295u), "4294967295"},
        {F(FT_ULONG, 1, "%08lx"), B<ULONG>(0xABCD), "0000abcd"},
        {F(FT_ULONG, 1, "%ld"), B<ULONG>(0xFFFFFFFF), "-1"},    // a 32-bit long
        {F(FT_LONG, 1, "%hd"), B<LONG>(70000), "4464"},         // narrowed to a short
        {F(FT_LONG, 1, "%lu"), B<LONG>(-1), "4294967295"},
        {F(FT_SHORT, 1, "%5hd km"), B<SHORT>(12), "   12 km"},
        {F(FT_LONG, 1, "%ld %ld"), B<LONG>(7), "7"},            // two conversions: default
        {F(FT_LONG, 1, "%ld%n"), B<LONG>(7), "7"},
        {F(FT_LONG, 1, "%s"), B<LONG>(7), "7"},                 // wrong kind
        {F(FT_LONG, 1, "%*ld"), B<LONG>(7), "7"},
        {F(FT_LONG, 1, "%1$ld"), B<LONG>(7), "7"},
        {F(FT_LONG, 1, "100%% %ld"), B<LONG>(7), "100% 7"},
        {F(FT_FLOAT), B<float>(1.5f), "1.500000"},
        {F(FT_FLOAT, 1, "%.1e"), B<float>(1500.0f), "1.5e+03"},
        {F(FT_DOUBLE), B<double>(2.25), "2.250000"},
        {F(FT_DOUBLE, 1, "%.2f"), B<double>(-0.125), "-0.12"},
        {F(FT_DOUBLE, 1, "%d"), B<double>(3.0), "3.000000"},
        {F(FT_STRING, 8), Chars("abc", 8), "abc"},
        {F(FT_STRING, 8, "[%s]"), Chars("abc", 8), "[abc]"},
        {F(FT_STRING, 4), Raw("abcd", 4), "abcd"},              // not terminated: kept inside
        {F(FT_ENUM16, 1, nullptr, &edscEMERGENCE), B<USHORT>(2), "Sharp"},
        {F(FT_ENUM16, 1, nullptr, &edscEMERGENCE), B<USHORT>(3), "Wide"}, // low 16 bits
        {F(FT_ENUM32, 1, nullptr, &edscEMERGENCE), B<ULONG>(3), "Unknown"},
        {F(FT_ENUM32, 1, nullptr, nullptr), B<ULONG>(0), "Unknown"},
        {F(FT_CHARS, 4), Raw("AB  ", 4), "AB  "},
        {F(FT_CHARS, 4), Raw("AB\0\0", 4), "  AB"},
        {F(FT_CHARS, 4, "%s"), Raw("AB\0\0", 4), "AB"},
        {F(FT_CHARS, 3), Raw("XYZW", 4), "XYZ"},
        {F(FT_DOTTED, 10, nullptr, &sdscPIECES), Raw("ABC    BHZ", 10), "ABC..BHZ"},
        {F(FT_DOTTED, 10, nullptr, &sdscPIECES), Raw("ABCDE00BH ", 10), "ABCDE.00.BH"},
        {F(FT_DOTTED, 10, nullptr, &sdscPIECES), Raw("          ", 10), ".."},
        {F(FT_VERBOSITY), B<ULONG>(0xA000), "Error|Info"},
        {F(FT_INTERVAL), B<ULONG>(93784), "1d2h3m4s"},
        {F(FT_INTERVAL), B<ULONG>(0), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToText(c.f, c.data), c.text) << "type " << c.f.ulTypeCode << " format "
                                                << (c.f.pszFormat ? c.f.pszFormat : "(default)");
}

TEST(Convert, ToStringStrangeFieldsAndCodes)
{
    char buf[CB_CONVERT_BUFFER] = "x";
    ULONG ul = 0;
    void* p = &ul;
    // These codes have no single value to print. The function returns false and must leave the
    // buffer as it was, which the "x" in it shows.
    for (ULONG t : {ULONG(FT_RESERVED18), ULONG(FT_STRUCT), ULONG(FT_STRUCTLIST), ULONG(FT_VALUELIST), ULONG(FT_PSTRUCT), 99u}) {
        FDSC f = F(t);
        EXPECT_FALSE(IniConvertToString(&p, buf, &f)) << t;
        EXPECT_STREQ(buf, "x");
    }
    FDSC f = F(FT_LONG);
    EXPECT_FALSE(IniConvertToString(nullptr, buf, &f));
    EXPECT_FALSE(IniConvertToString(&p, buf, nullptr));

    // Output is bounded: a wide user format on a number stops at CB_CONVERT_TEXT.
    std::string big(CB_CONVERT_BUFFER, 'Z');
    f = F(FT_LONG, 1, "%500ld");
    EXPECT_TRUE(IniConvertToString(&p, big.data(), &f));
    EXPECT_EQ(std::strlen(big.c_str()), size_t(CB_CONVERT_TEXT - 1));
}

// Every finite floating value reads back exactly from its text; a value that "%f" already
// gives exactly keeps that text, and nothing is cut however long the text.
TEST(Convert, FloatingValuesReadBackExactly)
{
    // The value is converted to text and back, and the bytes must be equal. The exact text is
    // demanded only where "%f" already reads back to the same bytes: 0.1 must give "0.100000",
    // while 1e-30 would print as zeros, so there only the way back is checked.
    auto check = [](ULONG type, double d) {
        FDSC f = F(type);
        Bytes data = type == FT_FLOAT ? B<float>(float(d)) : B<double>(d);
        std::string text = ToText(f, data);
        char want[CB_CONVERT_BUFFER];
        std::snprintf(want, sizeof want, "%f", type == FT_FLOAT ? double(float(d)) : d);
        Bytes plain = type == FT_FLOAT ? B<float>(std::strtof(want, nullptr)) : B<double>(std::strtod(want, nullptr));
        if (plain == data) {
            EXPECT_EQ(text, want);
        }
        // Filled with a pattern so that a conversion that reports success without storing anything
        // does not pass by chance.
        Bytes back(data.size(), 0xEE);
        void* p = back.data();
        ULONG changed = 0;
        EXPECT_TRUE(IniConvertFromString(&p, text.c_str(), &f, &changed));
        EXPECT_EQ(back, data) << "type " << type << " text " << text;
    };
    const double ad[] = {0.0, -0.0, 2.25, 0.1, 0.1 + 0.2, 1.0 / 3, -1e-7, 1e300, -1e300, DBL_MAX, -DBL_MAX,
                         DBL_MIN, std::numeric_limits<double>::denorm_min(), 123456789.123456789, 4.35e-310,
                         FLT_MAX, FLT_MIN, std::numeric_limits<float>::denorm_min(), 16777217.0, 1e-30};
    for (double d : ad) {
        check(FT_DOUBLE, d);
        // Converting a double beyond the range of float is undefined, so larger values are tried
        // as doubles only. Tiny ones may become a float denormal or zero, which is just another
        // value to check.
        if (std::fabs(d) <= FLT_MAX) check(FT_FLOAT, d);
    }
    // The fixed seed gives the same sequence on every run, so a failure can be repeated. Taking
    // random bits instead of random numbers spreads the values over the whole exponent range;
    // patterns that mean infinity or NaN are skipped.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 4000; ++i) {
        uint64_t u = rng();
        double d;
        std::memcpy(&d, &u, 8);
        if (std::isfinite(d)) check(FT_DOUBLE, d);
        uint32_t v = uint32_t(u >> 11);
        float g;
        std::memcpy(&g, &v, 4);
        if (std::isfinite(g)) check(FT_FLOAT, g);
    }

    // The longest text of a double: all 309 digits of -DBL_MAX.
    FDSC f = F(FT_DOUBLE);
    std::string text = ToText(f, B<double>(-DBL_MAX));
    // The length is one sign, 309 digits, the point and six decimals: 1 + 309 + 1 + 6 = 317.
    EXPECT_EQ(text.size(), 317u);
    EXPECT_EQ(text.substr(0, 4), "-179");
    // A format with its own precision keeps it.
    f = F(FT_DOUBLE, 1, "%.3lf");
    EXPECT_EQ(ToText(f, B<double>(0.1 + 0.2)), "0.300");
}

TEST(Convert, ReferencedStrings)
{
    // The field holds a 32-bit reference to the string and not the characters. Zero is the null
    // reference and prints as empty text.
    ULONG ref = 0;
    void* p = &ref;
    FDSC f = F(FT_PSZ);
    char buf[CB_CONVERT_BUFFER];
    ASSERT_TRUE(IniConvertToString(&p, buf, &f));
    EXPECT_STREQ(buf, ""); // null reference

    ULONG changed = 0;
    ASSERT_TRUE(IniConvertFromString(&p, "first", &f, &changed));
    EXPECT_NE(changed, 0u);
    Ptr32<char> first = Ptr32<char>::FromRef(ref);
    ASSERT_NE(first.get(), nullptr);
    EXPECT_STREQ(first.get(), "first");
    IniConvertToString(&p, buf, &f);
    EXPECT_STREQ(buf, "first");

    // The same text again is a new copy, still reported changed; the old one stays valid.
    ASSERT_TRUE(IniConvertFromString(&p, "first", &f, &changed));
    EXPECT_NE(changed, 0u);
    EXPECT_NE(ref, first.Ref());
    EXPECT_STREQ(first.get(), "first");
    // Storing a new text does not free the old one, so both copies are still allocated here and
    // each is released once. Code that replaces such a string must keep the old reference if it
    // wants to free it.
    MemFreeString_(first.get());
    MemFreeString_(Ptr32<char>::FromRef(ref).get());
}

TEST(Convert, FromString)
{
    // Numbers too large for the field wrap: 300 in a byte is 300 - 256 = 44. Text that does not
    // scan leaves the field alone, but an unknown enum name stores 0 and an unknown boolean word
    // stores FALSE. "TRUEX" still counts as true, while "YESS" does not count as yes. For text
    // fields the change flag ignores case: "aBC" over "Abc" is stored yet reported unchanged. In
    // FT_CHARS a tab or control character becomes a blank, and dotted pieces are cut to their
    // width, with a fourth piece dropped.
    const struct {
        FDSC f;
        Bytes before;
        const char* text;
        Bytes after;
        bool changed;
    } cases[] = {
        {F(FT_BOOL16), B<USHORT>(0), "true", B<USHORT>(1), true},
        {F(FT_BOOL16), B<USHORT>(0), "TRUEX", B<USHORT>(1), true},
        {F(FT_BOOL16), B<USHORT>(1), "yes", B<USHORT>(1), false},
        {F(FT_BOOL16), B<USHORT>(1), "Y", B<USHORT>(0), true},
        {F(FT_BOOL32), B<ULONG>(1), "YESS", B<ULONG>(0), true},
        {F(FT_BOOL32), B<ULONG>(7), "tru", B<ULONG>(0), true},
        {F(FT_BYTE), B<BYTE>(0), "300", B<BYTE>(44), true},
        {F(FT_BYTE), B<BYTE>(1), "-1", B<BYTE>(255), true},
        {F(FT_SHORT), B<SHORT>(0), "40000", B<SHORT>(-25536), true},
        {F(FT_SHORT), B<SHORT>(9), "abc", B<SHORT>(9), false},  // does not scan: unchanged
        {F(FT_SHORT), B<SHORT>(9), "", B<SHORT>(9), false},
        {F(FT_USHORT), B<USHORT>(0), " 65535", B<USHORT>(65535), true},
        {F(FT_LONG), B<LONG>(0), "-12", B<LONG>(-12), true},
        {F(FT_LONG), B<LONG>(-12), "-12", B<LONG>(-12), false},
        {F(FT_LONG, 1, "%hd"), B<LONG>(0), "70000", B<LONG>(4464), true},
        {F(FT_LONG, 1, "x=%ld"), B<LONG>(0), "x=5", B<LONG>(5), true},
        {F(FT_LONG, 1, "x=%ld"), B<LONG>(0), "5", B<LONG>(0), false},
        {F(FT_LONG, 1, "%ld%n"), B<LONG>(0), "6", B<LONG>(6), true}, // refused: the default
        {F(FT_ULONG), B<ULONG>(0), "4294967295", B<ULONG>(4294967295u), true},
        {F(FT_ULONG, 1, "%lx"), B<ULONG>(0), "ff", B<ULONG>(255), true},
        {F(FT_FLOAT), B<float>(0), "1.5", B<float>(1.5f), true},
        {F(FT_FLOAT), B<float>(0), "0.1", B<float>(0.1f), true},
        {F(FT_DOUBLE), B<double>(0), "0.1", B<double>(0.1), true},
        {F(FT_DOUBLE, 1, "%f"), B<double>(0), "0.1", B<double>(double(0.1f)), true}, // through a float
        {F(FT_DOUBLE), B<double>(2.5), "2.5", B<double>(2.5), false},
        {F(FT_STRING, 9), Chars("", 9), "abcdefghijkl", Chars("abcdefgh", 9), true},
        {F(FT_STRING, 9), Chars("Abc", 9), "aBC", Chars("aBC", 9), false},
        {F(FT_STRING, 4), Raw("abcd", 4), "", Chars("", 4), true},
        {F(FT_STRING, 6), Raw("ab\0XYZ", 6), "ab", Chars("ab", 6), false},
        {F(FT_ENUM16, 1, nullptr, &edscEMERGENCE), B<USHORT>(0), "SHARP", B<USHORT>(2), true},
        {F(FT_ENUM16, 1, nullptr, &edscEMERGENCE), B<USHORT>(2), "fast", B<USHORT>(0), true},
        {F(FT_ENUM16, 1, nullptr, &edscEMERGENCE), B<USHORT>(0), "wide", B<USHORT>(3), true},
        {F(FT_ENUM32, 1, nullptr, &edscEMERGENCE), B<ULONG>(0), "wide", B<ULONG>(0x10003), true},
        {F(FT_CHARS, 4), Raw("xxxx", 4), "ab", Raw("ab  ", 4), true},
        {F(FT_CHARS, 4), Raw("AB  ", 4), "ab", Raw("ab  ", 4), false},
        {F(FT_CHARS, 4), Raw("xxxx", 4), "a\tb\x01", Raw("a b ", 4), true},
        {F(FT_CHARS, 3), Raw("xxxx", 4), "abcdef", Raw("abcx", 4), true},
        {F(FT_DOTTED, 10, nullptr, &sdscPIECES), Raw("xxxxxxxxxx", 10), "ABC.00.BHZ", Raw("ABC  00BHZ", 10), true},
        {F(FT_DOTTED, 10, nullptr, &sdscPIECES), Raw("xxxxxxxxxx", 10), "ABCDEFG.1.BHZZ.Q",
         Raw("ABCDE1 BHZ", 10), true},
        {F(FT_DOTTED, 10, nullptr, &sdscPIECES), Raw("xxxxxxxxxx", 10), "X", Raw("X         ", 10), true},
        {F(FT_DOTTED, 10, nullptr, &sdscPIECES), Raw("ABC    BHZ", 10), "abc..bhz", Raw("abc    bhz", 10), false},
        {F(FT_VERBOSITY), B<ULONG>(0), "Error|Area3", B<ULONG>(0x8004), true},
        {F(FT_INTERVAL), B<ULONG>(0), "1h30m", B<ULONG>(5400), true},
        {F(FT_INTERVAL), B<ULONG>(0), "", B<ULONG>(0), false},
    };
    for (const auto& c : cases) {
        Bytes data = c.before;
        // Eight pattern bytes follow the field, and the expected bytes get the same tail, so a
        // write past the end of the field makes the comparison fail.
        data.resize(data.size() + 8, 0xEE);
        Bytes want = c.after;
        want.resize(want.size() + (data.size() - want.size()), 0xEE);
        void* p = data.data();
        // Starts nonzero so that a row expecting no change passes only if the conversion really
        // writes 0 here.
        ULONG changed = 99;
        EXPECT_TRUE(IniConvertFromString(&p, c.text, &c.f, &changed));
        EXPECT_EQ(p, data.data());
        EXPECT_EQ(data, want) << "type " << c.f.ulTypeCode << " text \"" << c.text << "\"";
        EXPECT_EQ(changed != 0, c.changed) << "type " << c.f.ulTypeCode << " text \"" << c.text << "\"";
    }
}

TEST(Convert, FromStringOtherCodesStoreNothing)
{
    ULONG ul = 5, changed = 7;
    void* p = &ul;
    FDSC f = F(FT_STRUCT);
    EXPECT_FALSE(IniConvertFromString(&p, "1", &f, &changed));
    // Even when the type is refused the change flag is set, from 7 to 0, so a caller may read it
    // without looking at the return value first.
    EXPECT_EQ(changed, 0u);
    EXPECT_EQ(ul, 5u);
    f = F(FT_LONG);
    // The change flag is optional: with a null pointer the value is stored all the same.
    EXPECT_TRUE(IniConvertFromString(&p, "8", &f, nullptr));
    EXPECT_EQ(ul, 8u);
    EXPECT_TRUE(IniConvertFromString(&p, nullptr, &f, &changed)); // no text: does not scan
    EXPECT_EQ(ul, 8u);
}

TEST(Convert, RealTimeRoundTrip)
{
    // The value counts seconds from the start of 1970: 9935 whole days lead to 15 March 1997 and
    // the remaining 45045.5 seconds are 12:30:45.5. Half a second is exact in binary and fits the
    // four decimals of the text, so the value read back can be compared for equality.
    double rt = 858429045.5;
    void* p = &rt;
    FDSC f = F(FT_REALTIME);
    char buf[CB_CONVERT_BUFFER];
    ASSERT_TRUE(IniConvertToString(&p, buf, &f));
    EXPECT_STREQ(buf, "1997-03-15_12:30:45.5000");
    rt = 0;
    ULONG changed = 0;
    ASSERT_TRUE(IniConvertFromString(&p, buf, &f, &changed));
    EXPECT_EQ(rt, 858429045.5);
    EXPECT_NE(changed, 0u);
}

TEST(Convert, Verbosity)
{
    // The four levels are the top bits, from Error at 0x8000 down to Debug at 0x1000, and AreaN is
    // bit N - 1, so Area12 is 0x0800. Thus 0x1800 is Debug and Area12. The leading blank in two of
    // the texts is part of the expected output.
    const struct {
        ULONG fl;
        const char* text;
    } out[] = {{0xA000, "Error|Info"},
               {0x4001, " Warning|Area1"},
               {0, ""},
               {0x1800, " Debug|Area12"},
               {0xFFFF, "Error|Warning|Info|Debug|Area1|Area2|Area3|Area4|Area5|Area6|Area7|Area8|Area9|Area10|"
                        "Area11|Area12"}};
    for (const auto& c : out) {
        char buf[CB_CONVERT_TEXT];
        VerbosityToString(c.fl, buf);
        EXPECT_STREQ(buf, c.text);
    }
    // Null, empty text or an unknown first word gives 0xF000, all four levels. A comma does not
    // separate words, so "Error,Info" is one unknown word. An area without a valid number is
    // accepted but adds no bit: "Area13|Info" is 0x2000 alone.
    const struct {
        const char* text;
        ULONG fl;
    } in[] = {{"Error|Info", 0xA000},   {"error | warning|debug", 0xD000}, {"Error|Area3", 0x8004},
              {"Area12 Area1", 0x0801}, {"Area13|Info", 0x2000},           {"Area", 0},
              {"", 0xF000},             {" Warning|Area1", 0xF000},        {"Error,Info", 0xF000},
              {"Errors", 0xF000},       {"Error|", 0x8000},                 {"Area0000000000000000000000001", 0},
              {"Errorxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 0xF000}};
    for (const auto& c : in) EXPECT_EQ(ParseVerbosity(c.text), c.fl) << c.text;
    EXPECT_EQ(ParseVerbosity(nullptr), 0xF000u);
}

TEST(Convert, Intervals)
{
    // Units that are zero are left out, so 86460 seconds is "1d1m" and 0 is the empty text. The
    // largest value splits into 49710 days, leaving 23295 seconds, which is 6h28m15s. Each text
    // must also parse back to its number.
    const struct {
        ULONG s;
        const char* text;
    } out[] = {{93784, "1d2h3m4s"}, {3600, "1h"}, {0, ""}, {59, "59s"}, {86400 + 60, "1d1m"},
               {4294967295u, "49710d6h28m15s"}};
    for (const auto& c : out) {
        char buf[CB_CONVERT_TEXT];
        IntervalToString(c.s, buf);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(ParseTimeInterval(buf), c.s) << buf;
    }
    // The terms are added up, and a number without a known unit counts as seconds: "5x3" is 5 + 3
    // = 8. A unit without a number adds nothing. The overlong run of digits gives 0 and not 7.
    const struct {
        const char* text;
        ULONG s;
    } in[] = {{"90", 90}, {"1h30m", 5400}, {"2d 5s", 172805}, {"5x3", 8}, {"h", 0}, {"", 0},
              {"000000000000000000000000000000007", 0}};
    for (const auto& c : in) EXPECT_EQ(ParseTimeInterval(c.text), c.s) << c.text;
    EXPECT_EQ(ParseTimeInterval(nullptr), 0u);
}
