#pragma once

#include <gtest/gtest.h>

#include <functional>

namespace test
{
// The largest count in [low, high) that passes, given low passes and high does not:
// where a reader's bound lies, found by halving.
inline int lastPassing (int low, int high, const std::function<bool (int)>& passes)
{
    EXPECT_TRUE (passes (low)) << low;
    EXPECT_FALSE (passes (high)) << high;
    while (high - low > 1)
    {
        const int middle = low + (high - low) / 2;
        (passes (middle) ? low : high) = middle;
    }
    return low;
}
} // namespace test
