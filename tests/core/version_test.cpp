/*
 * Checks that version() returns the OMBRIX_VERSION build macro.
 */
#include <gtest/gtest.h>

#include "core/version.hpp"

TEST(Version, MatchesPackage) { EXPECT_EQ(ombrix::version(), OMBRIX_VERSION); }
