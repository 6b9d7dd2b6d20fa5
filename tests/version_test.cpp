/*
 * Checks that ombrix::version() equals the OMBRIX_VERSION build macro.
 */
#include <gtest/gtest.h>

#include "version.hpp"

TEST(Version, MatchesPackage) { EXPECT_EQ(ombrix::version(), OMBRIX_VERSION); }
