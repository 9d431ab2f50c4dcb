// main of sorvex_internal_tests: one test case per process (one_case.h).
#include "support/one_case.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    sorvex::test::RefuseSeveralCasesPerProcess("sorvex_internal_tests");
    return RUN_ALL_TESTS();
}
