// SPDX-License-Identifier: Apache-2.0
// main of the test programs that need nothing else: one test case per
// process (one_case.h).
#include "support/one_case.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    sorvex_impl::test::RefuseSeveralCasesPerProcess(argc > 0 ? argv[0] : "test program");
    return RUN_ALL_TESTS();
}
