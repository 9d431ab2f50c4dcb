// SPDX-License-Identifier: Apache-2.0
// A host of sorvex.hpp linked with the static library. The host's
// sorvex::Session and the library's internal Session once shared a mangled
// destructor, and the archive's won: destroying a Session here freed an
// invalid pointer. Prints OK and exits 0 when all is well.
#include "sorvex.hpp"

#include <cstdio>
#include <cstring>

int main() {
    sorvex::Library lib;
    { sorvex::Session s; }

    // A little more of the interface through the same names: a key pair
    // copied and assigned, and a data package between two Sessions.
    sorvex::KeyPair pair = sorvex::GenerateKeyPair();
    sorvex::KeyPair copy;
    copy = pair;
    if (copy.PrivateKey != pair.PrivateKey) return 1;
    const sorvex::Key key = sorvex::GenerateSessionKey();
    sorvex::Session a, b;
    a.SetSessionKey(key);
    b.SetSessionKey(key);
    std::byte data[5];
    std::memcpy(data, "hello", sizeof data);
    const auto body = b.Open(a.Seal(data));
    if (body.size() != sizeof data || std::memcmp(body.data(), data, sizeof data) != 0) return 1;
    std::puts("OK");
    return 0;
}
