// The tests' main: GoogleTest's, with the check that no child process outlives the tests that
// started it.
#include "real_server.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <vector>

namespace {

// Fails the tests of a suite that leave a child of the test program running, and ends that
// child: every process a test starts must end with its fixture, also after a failed
// assertion or an early return. It looks once the suite's own teardown has run, so that a
// server the suite's tests share (started by the first, ended by TearDownTestSuite) counts as
// the suite's; ctest runs each test in a program of its own, where the suite is that test.
struct ChildrenEndWithTheirTests : testing::EmptyTestEventListener {
    std::vector<pid_t> before;  // the children when the suite started

    void OnTestSuiteStart(const testing::TestSuite &) override { before = childrenOf(getpid()); }

    void OnTestSuiteEnd(const testing::TestSuite &suite) override {
        std::string left = endChildrenSince(before);
        if (!left.empty())
            ADD_FAILURE() << "The tests of " << suite.name() << " left these processes running (now ended):\n"
                          << left;
    }
};

}  // namespace

int main(int argc, char **argv) {
    // What a test's child leaves behind when it ends (a viewer's ssh) becomes this program's
    // child rather than init's, where the check sees it.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new ChildrenEndWithTheirTests);
    return RUN_ALL_TESTS();
}
