/*
 * Checks that a fresh engine with no notes renders pure silence.
 */
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

TEST (EngineLoop, SilentWithoutNotes)
{
    test::EngineHarness h;
    auto& out = h.render (512);
    EXPECT_EQ (test::peak (out), 0.0f);
}
