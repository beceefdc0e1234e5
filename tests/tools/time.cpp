// qel time: both directions, the accepted forms, failures and usage errors.
#include "support/run_qel.h"

#include <gtest/gtest.h>

// Runs qel time on texts and numbers and compares its report with known values. Tables drive most
// of the checks: each row is a separate run, judged by its exit status and a piece of its output.
// Together the tests pin which form a text is taken for, the whole report of one time, and the
// split between status 1 for a time that cannot be converted and 2 for a wrong command line.
TEST(QelTime, ConvertsEveryAcceptedFormToTheSameTime)
{
    // The rows share a day, not an instant: the alternate and ctime texts carry no fraction, and a
    // date alone means midnight. Day 74 of 1997 is 31 + 28 + 15, the 15th of March.
    struct Case {
        const char* input;
        const char* form;
        const char* mainForm;
    } cases[] = {
        {"858429045.5", "seconds", "1997-03-15_12:30:45.5000"},
        {"1997-03-15_12:30:45.5", "main form", "1997-03-15_12:30:45.5000"},
        {"1997.074.12:30:45.5", "year.day of year", "1997-03-15_12:30:45.5000"},
        {"19970315.123045", "alternate form", "1997-03-15_12:30:45.0000"},
        {"Sat Mar 15 12:30:45 1997", "ctime form", "1997-03-15_12:30:45.0000"},
        {"97-03-15", "main form", "1997-03-15_00:00:00.0000"},
    };
    for (const Case& c : cases) {
        QelResult r = RunQel({"time", c.input});
        ASSERT_EQ(r.status, 0) << c.input << "\n" << r.err;
        // The parentheses matter: "main form" and "seconds" also stand as headings in the report
        // and would be found whatever form was recognised.
        EXPECT_NE(r.out.find(std::string("(") + c.form + ")"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string("main form:    ") + c.mainForm + "\n"), std::string::npos) << r.out;
    }
}

TEST(QelTime, PrintsAllFormsAndTheRecord)
{
    QelResult r = RunQel({"time", "858429045.5"});
    ASSERT_EQ(r.status, 0);
    // The whole text is compared, so order and spacing count too. The record's fraction is in
    // ten-thousandths: 0.5 s is 5000.
    EXPECT_EQ(r.out,
              "input:        858429045.5 (seconds)\n"
              "seconds:      858429045.5000\n"
              "main form:    1997-03-15_12:30:45.5000\n"
              "ISO 8601:     1997-03-15T12:30:45.500000Z\n"
              "alternate:    19970315.123045\n"
              "day of year:  1997.074 12:30:45.5000\n"
              "ctime form:   Sat Mar 15 12:30:45 1997\n"
              "record:       year 1997, month 3, day 15, hour 12, minute 30, second 45, fraction 5000,\n"
              "              float seconds 45.5000, day of year 74, day of week 6 (Saturday)\n");
    EXPECT_EQ(r.err, "");
    // Arguments are joined, so an unquoted ctime text works too.
    r = RunQel({"time", "Thu", "Jan", "01", "00:00:00", "1970"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("seconds:      0.0000\n"), std::string::npos);
}

TEST(QelTime, FailuresAndUsageErrors)
{
    // 4294967296 is 2 to the 32nd, one more than 32 unsigned bits hold. After -- the text -5 is
    // read as a time and fails with 1; without it, -5 is taken as an option and gives 2.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    } cases[] = {
        {{"time"}, 2, "missing TEXT or SECONDS"},
        {{"time", "1969-12-31"}, 1, "before 1970-01-01"},
        {{"time", "1969.365"}, 1, "before 1970-01-01"},
        {{"time", "4294967296"}, 1, "out of range"},
        {{"time", "--", "-5"}, 1, "cannot read '-5'"},
        {{"time", "-5"}, 2, "unknown option '-5'"},
        {{"time", "Sat Foo 15 12:30:45 1997"}, 1, "no month name"},
    };
    for (const Case& c : cases) {
        QelResult r = RunQel(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // rfind from position 0 can match only at the very start, so this tests the prefix.
        EXPECT_EQ(r.err.rfind("qel time: ", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    QelResult r = RunQel({"time", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: qel time"), std::string::npos);
}
