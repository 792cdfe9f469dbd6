// The outside-tool runner the screen tests rest on: a tool that hangs must neither
// hold its caller (and with it the display lock) past the deadline nor read as done.
#include "support/RunTool.h"

#include <gtest/gtest.h>

TEST (RunTool, AToolThatHangsIsKilledWithWhatItStartedAndCountsAsFailed)
{
    // The shell waits on a child that keeps the output open: neither ends by itself.
    const auto start = juce::Time::getMillisecondCounter();
    const auto hung = test::runTool ({ "sh", "-c", "echo started; sleep 600; echo never" }, 500);
    const auto took = juce::Time::getMillisecondCounter() - start;
    EXPECT_FALSE (hung.finished);
    EXPECT_NE (hung.exitCode, 0) << "a killed tool must not read as a success";
    EXPECT_TRUE (hung.output.startsWith ("started")) << "what it wrote before the deadline is kept: " << hung.output;
    EXPECT_LT (took, 20000u) << "the deadline did not hold";
}

TEST (RunTool, AFinishedToolGivesItsExitCodeAndAllItsOutput)
{
    const auto done = test::runTool ({ "sh", "-c", "head -c 200000 /dev/zero | tr '\\0' x; echo; echo to-stderr >&2; exit 3" });
    EXPECT_TRUE (done.finished);
    EXPECT_EQ (done.exitCode, 3);
    EXPECT_EQ (done.output.indexOf ("to-stderr"), 200001) << "standard output, then standard error";
    EXPECT_FALSE (test::runTool ({ "no-such-tool-anywhere" }).finished);
}
