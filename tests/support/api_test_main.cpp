// SPDX-License-Identifier: Apache-2.0
// main of sorvex_api_tests. The same program is also the peer of the
// two-process tests (peer_process.h): started with --sorvex-peer=<mode> it
// serves that mode instead of running the tests, with nothing of the test
// framework on its standard output.
#include "support/one_case.h"
#include "support/peer_process.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (const auto peerExitCode = sorvex_impl::test::RunPeerModeIfRequested(argc, argv)) return *peerExitCode;
    ::testing::InitGoogleTest(&argc, argv);
    sorvex_impl::test::RefuseSeveralCasesPerProcess("sorvex_api_tests");
    return RUN_ALL_TESTS();
}
