// The program test's own main: the suites are the other files of this folder.
#include <cstdio>

#include <gtest/gtest.h>

#include "program.h"

// Runs the tests as gtest_main does, but fails when the filter leaves no
// test to run, so that a run that picks its tests by name, such as
// memcheck's, cannot pass by running nothing after a rename.
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int result = run_tests_in_pseudo_terminals();
    if (result == all_skipped) {
        return result;
    }
    if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fprintf(stderr, "no test matches the filter\n");
        return 1;
    }
    return result;
}
