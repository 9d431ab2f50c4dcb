// SPDX-License-Identifier: Apache-2.0
// A defined name in the public namespace: the archive name check must
// refuse this object, or it could not refuse one in libsorvex.a either.
namespace sorvex {
int NamesControl() { return 1; }
} // namespace sorvex
