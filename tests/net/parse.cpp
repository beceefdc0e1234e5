// The parsers of what arrives from the network, through the library's public calls: SeedLink
// command lines and FDSN web-service queries, good and bad. These run on every host, emulated
// ones included.
#include <gtest/gtest.h>

#include "include/qelnet.h"

#include <string>

namespace {

struct SlCase {
    // A std::string, not a C string, so that a line can carry a zero byte in its middle, as one of
    // the refused rows does.
    std::string line;
    const char* verb;  // null: refused
};

TEST(Parse, SeedLinkCommands)
{
    // The accepted rows show that case does not matter, that the network of STATION may be left
    // out, and that one line end, CR, LF or the pair, is dropped. Several refused rows sit just
    // past a rule: seven hex digits where six pass, 29 February in a year without one, an end one
    // second before its start.
    const SlCase cases[] = {
        {"HELLO\r\n", "HELLO"},
        {"hello", "HELLO"},
        {"STATION STA1 XX\r\n", "STATION"},
        {"STATION STA1", "STATION"},
        {"SELECT 00HH?.D", "SELECT"},
        {"SELECT !--LH?", "SELECT"},
        {"SELECT HHZ", "SELECT"},
        {"DATA", "DATA"},
        {"DATA 00A1F0", "DATA"},
        {"DATA 00A1F0 2023,11,14,22,13,20", "DATA"},
        {"FETCH -1", "FETCH"},
        {"TIME 2023,11,14,22,13,20", "TIME"},
        {"TIME 2023,11,14,22,13,20.5 2023,11,14,22,14,20", "TIME"},
        {"INFO streams", "INFO"},
        {"END", "END"},
        {"BYE", "BYE"},
        {"", nullptr},
        {"   \r\n", nullptr},
        {"FROBNICATE", nullptr},
        {"HELLO extra", nullptr},
        {"STATION", nullptr},
        {"STATION A B C", nullptr},
        {"STATION STA/../1 XX", nullptr},
        {"SELECT 00HHZ.DX", nullptr},
        {"SELECT ABCDEFG", nullptr},
        {"DATA 1234567", nullptr},
        {"DATA G00000", nullptr},
        {"DATA 000001 2023-11-14", nullptr},
        {"TIME 2023,02,29,00,00,00", nullptr},
        {"TIME 2023,11,14,25,00,00", nullptr},
        {"TIME 2023,11,14,22,13,20 2023,11,14,22,13,19", nullptr},
        {"TIME 99999999999999999999,1,1,0,0,0", nullptr},
        {"INFO EVERYTHING", nullptr},
        {std::string("HEL\0LO", 6), nullptr},
        {"HELLO\x80", nullptr},
        {std::string(300, 'A'), nullptr},
        {"DATA 1 2 3 4 5 6 7 8 9 10", nullptr},
        {"HELLO\n", "HELLO"},
        {"HELLO\r", "HELLO"},
        {"CAT\n\n\r\r", nullptr},                                   // more than one line end
        {"CAT\n\n" + std::string(300, '\r') + "\n", nullptr},        // a fuzz finding: a long tail of line ends
    };
    for (const auto& k : cases) {
        // Emptied for each row, so a verb left by the row before cannot satisfy the comparison.
        CHAR verb[16] = "";
        // The length goes in separately, which lets the zero byte through; verb receives the
        // command's name in capitals, whatever case it was sent in.
        const ULONG rc = NetParseSeedLinkCommand(k.line.data(), ULONG(k.line.size()), verb, sizeof verb);
        if (k.verb) {
            EXPECT_EQ(0u, rc) << k.line << ": " << NetGetErrorText();
            EXPECT_STREQ(k.verb, verb) << k.line;
        } else {
            EXPECT_EQ(ULONG(NET_ERR_SYNTAX), rc) << k.line;
            EXPECT_STRNE("", NetGetErrorText()) << k.line;
        }
    }
}

struct QueryCase {
    const char* service;
    // Chooses the syntax: false for the name=value pairs of a GET query, true for a POST body with
    // parameter lines first and selection lines after them.
    bool post;
    std::string text;
    int selections;       // -1: refused
    // Left empty in accepted rows, where it is not looked at. A refusal needs a real text here,
    // because searching for an empty string succeeds in any message.
    const char* naming;   // for a refusal: the text names this
};

TEST(Parse, FdsnQueries)
{
    // A GET query counts as one selection even when it is empty or lists two stations, while a
    // POST body counts one per selection line, so the body for STA1 and STA2 gives 2. GET refusals
    // name the parameter as the client spelt it: 'sta', not 'station'. A value can suit one
    // service and not another: level=channel passes for station but not for dataselect. 1e400 is
    // beyond the largest double, about 1.8e308.
    const QueryCase cases[] = {
        {"dataselect", false, "net=XX&sta=STA1,STA2&loc=--&cha=HH?&starttime=2023-11-14T22:13:30.123456Z&endtime=2023-11-14T22:14", 1, ""},
        {"dataselect", false, "network=X*&station=S%3F1&start=2023-11-14&end=2023-11-15&nodata=404&format=miniseed", 1, ""},
        {"dataselect", false, "", 1, ""},
        {"dataselect", false, "sta=STA1&&&", 1, ""},
        {"station", false, "level=response&minlat=-10&maxlon=170.5&format=text&includerestricted=false", 1, ""},
        {"event", false, "eventid=smi%3Aqel%2Fevent%2Ffirst&minmag=2.5&orderby=time-asc&limit=10", 1, ""},
        {"dataselect", true, "nodata=404\nquality=B\nXX STA1 -- HHZ 2023-11-14T22:13:30 2023-11-14T22:13:31\n\n"
                              "XX STA2 00 BH? 2023-11-14T22:13:30 *\r\n", 2, ""},
        {"station", true, "level=channel\nXX * * * * *\n", 1, ""},
        {"dataselect", false, "stx=STA1", -1, "'stx'"},
        {"dataselect", false, "sta=", -1, "'sta'"},
        {"dataselect", false, "sta", -1, "'sta'"},
        {"dataselect", false, "sta=../etc", -1, "'sta'"},
        {"dataselect", false, "cha=HHZ;rm", -1, "'cha'"},
        {"dataselect", false, "sta=%4", -1, "escape"},
        {"dataselect", false, "starttime=2023-11-14T22:13:61", -1, "'starttime'"},
        {"dataselect", false, "starttime=1800-01-01", -1, "'starttime'"},
        {"dataselect", false, "endtime=2023-11-14T22:13:30&starttime=2023-11-14T22:14:00", -1, "'endtime'"},
        {"dataselect", false, "nodata=500", -1, "'nodata'"},
        {"dataselect", false, "format=sac", -1, "'format'"},
        {"dataselect", false, "level=channel", -1, "'level'"},
        {"station", false, "level=everything", -1, "'level'"},
        {"station", false, "minlatitude=91", -1, "'minlatitude'"},
        {"station", false, "maxlon=nan", -1, "'maxlon'"},
        {"event", false, "minmag=1e400", -1, "'minmag'"},
        {"event", false, "eventid=" + std::string(300, 'x'), -1, "'eventid'"},
        {"event", false, "orderby=random", -1, "'orderby'"},
        {"dataselect", true, "", -1, "no selection"},
        {"dataselect", true, "XX STA1 -- HHZ 2023-11-14T22:13:30\n", -1, "NET STA LOC CHA START END"},
        {"dataselect", true, "XX STA1 -- HHZ 2023-11-14T22:13:30 2023-11-14T22:13:31\nnodata=404\n", -1, "after the selection"},
        {"dataselect", true, "XX STA1 -- HHZ 2023-11-14T22:14:30 2023-11-14T22:13:31\n", -1, "'endtime'"},
        {"dataselect", false, "sta=" + std::string(200, 'A'), -1, "'sta'"},
        {"nothing", false, "", -1, "service"},
    };
    for (const auto& k : cases) {
        ULONG n = 0;
        const ULONG rc = NetParseQuery(k.service, k.text.data(), ULONG(k.text.size()), k.post, &n);
        if (k.selections >= 0) {
            EXPECT_EQ(0u, rc) << k.text << ": " << NetGetErrorText();
            EXPECT_EQ(ULONG(k.selections), n) << k.text;
        } else {
            EXPECT_EQ(ULONG(NET_ERR_SYNTAX), rc) << k.text;
            // Only a part of the message is matched, so its wording may change as long as it still
            // names the culprit.
            EXPECT_NE(std::string::npos, std::string(NetGetErrorText()).find(k.naming)) << k.text << ": " << NetGetErrorText();
        }
    }
    // More selection lines than the limit, and a body over a megabyte.
    std::string many;
    // 1001 lines of 55 bytes make 55,055 bytes, far below the megabyte, so the refusal must come
    // from the number of lines.
    for (int i = 0; i < 1001; ++i) many += "XX STA1 -- HHZ 2023-11-14T22:13:30 2023-11-14T22:13:31\n";
    EXPECT_EQ(ULONG(NET_ERR_SYNTAX), NetParseQuery("dataselect", many.data(), ULONG(many.size()), TRUE, nullptr));
    // 2u << 20 is 2,097,152 bytes, twice a megabyte.
    const std::string huge(2u << 20, 'a');
    EXPECT_EQ(ULONG(NET_ERR_SYNTAX), NetParseQuery("dataselect", huge.data(), ULONG(huge.size()), FALSE, nullptr));
}

}  // namespace
