/*
 * Pins the reported version string; a new version must change it here too.
 */
#include <gtest/gtest.h>
#include <cstring>
#include "include/qelio.h"

TEST(Io, VersionIsThePackageVersion) { EXPECT_STREQ(IoVersion(), "1.0.0"); }
