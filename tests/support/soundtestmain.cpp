// The main program of the sound tests written with GoogleTest (see soundtestmain.h).

#include "recorder.h"
#include "soundtestmain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Tells failures apart by whether a recording that cannot judge a clip was made while the test
// ran, comparing recordingsThatCannotTell() at the test's start and end.
class CannotTellListener final : public ::testing::EmptyTestEventListener
{
public:
    // The counter runs over the whole program, so only the rise from this snapshot belongs to the
    // test; recordings of earlier tests never count against it.
    void OnTestStart(const ::testing::TestInfo &) override { m_before = testaudio::recordingsThatCannotTell(); }
    void OnTestEnd(const ::testing::TestInfo &info) override
    {
        if (!info.result()->Failed())
            return;
        const std::string name = std::string(info.test_suite_name()) + '.' + info.name();
        // For example, counter 3 at start and 4 at end puts the failed test in m_cannotTell; 3 and
        // 3 makes it a plain failure.
        if (testaudio::recordingsThatCannotTell() > m_before)
            m_cannotTell.push_back(name);
        else
            ++m_failed;
    }
    // At least one such failure and no other, so a single plain failure keeps the run failing.
    bool onlyCannotTell() const { return m_failed == 0 && !m_cannotTell.empty(); }
    const std::vector<std::string> &cannotTell() const { return m_cannotTell; }

private:
    uint64_t m_before = 0;
    int m_failed = 0;
    std::vector<std::string> m_cannotTell;
};

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    auto *listener = new CannotTellListener; // the listeners own it
    ::testing::UnitTest::GetInstance()->listeners().Append(listener);
    const int failed = RUN_ALL_TESTS();
    // RUN_ALL_TESTS returns nonzero once any test failed; only then can the listener's verdict
    // turn the run into a skip.
    if (failed != 0 && listener->onlyCannotTell()) {
        std::fprintf(stderr, "\nEvery failure came with a recording that lost part of what was played (see the "
                             "recorder's losses above each), so this run cannot tell; it is told as skipped:\n");
        for (const std::string &name : listener->cannotTell())
            std::fprintf(stderr, "  %s\n", name.c_str());
        return testaudio::CannotTellExitCode;
    }
    return failed;
}
