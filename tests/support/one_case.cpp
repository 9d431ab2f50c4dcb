// SPDX-License-Identifier: Apache-2.0
#include "support/one_case.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace sorvex_impl::test {
namespace {

// GoogleTest has chosen the cases to run when the program starts.
class OneCaseGuard : public ::testing::EmptyTestEventListener {
public:
    explicit OneCaseGuard(const char* program) : program_(program) {}

    void OnTestProgramStart(const ::testing::UnitTest& unit) override {
        const int cases = unit.test_to_run_count();
        const int repeat = GTEST_FLAG_GET(repeat);
        // One case run once passes, and so does an empty selection with any repeat count. One case
        // with repeat 3, or with a negative count (repeat forever), is refused.
        if (cases <= 1 && (repeat == 1 || cases == 0)) return;
        std::fprintf(stderr,
                     "%s: %d test cases selected (%d runs), but each needs a fresh library state and so a "
                     "process of its own: run them through ctest, or select one case with "
                     "--gtest_filter=Suite.Case\n",
                     program_, cases, repeat);
        std::fflush(stderr);
        // Ends at once without exit handlers or static destructors. It need not flush streams
        // either, hence the fflush before it.
        std::_Exit(2);
    }

private:
    const char* program_;
};

} // namespace

// GoogleTest's listener list takes ownership of the guard. Only the pointer to the name is kept,
// so the string must live until the tests start.
void RefuseSeveralCasesPerProcess(const char* program) {
    ::testing::UnitTest::GetInstance()->listeners().Append(new OneCaseGuard(program));
}

} // namespace sorvex_impl::test
