// SPDX-License-Identifier: Apache-2.0
// Each test case of the library's test programs needs a fresh library state
// (the LibraryContext and the generator are process-wide), so each runs in
// a process of its own: ctest starts one per case. Run directly with
// several cases selected, a program refuses with one message instead of
// failing dozens of cases for reasons that have nothing to do with them.
#pragma once

namespace sorvex_impl::test {

// Call after ::testing::InitGoogleTest: once the cases to run are known,
// the program ends with exit code 2 and one message when more than one
// case (or one case more than once) would run in this process.
void RefuseSeveralCasesPerProcess(const char* program);

} // namespace sorvex_impl::test
