// The differential tests' comparison of two decoders' results.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "archive/data_check.h"

/// Two results of the same input agree in every field (the fault's words too).
inline void expect_same_result(const DataResult &a, const DataResult &b, const std::string &what) {
    EXPECT_EQ(a.check, b.check) << what << ": " << a.detail << " / " << b.detail;
    EXPECT_STREQ(a.detail, b.detail) << what;
    EXPECT_EQ(a.produced, b.produced) << what;
    EXPECT_EQ(a.crc, b.crc) << what;
    EXPECT_EQ(a.used, b.used) << what;
    EXPECT_EQ(a.commands_left, b.commands_left) << what;
}
