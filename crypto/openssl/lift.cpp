// SPDX-License-Identifier: Apache-2.0
// The point of an x-coordinate, for the ephemeral keys of the hardened
// profile: the decoder of the compressed form finds y and checks the curve.
#include "ossl_support.h"

#include <cstring>

namespace sorvex_impl::SORVEX_CRYPTO_NS {

Result LiftX(const std::uint8_t* x, Point& point) noexcept {
    const ErrorScope errors;
    const Algorithms* a = Fetched();
    if (a == nullptr) return ResourceFailure();
    std::uint8_t compressed[1 + kScalarSize];
    compressed[0] = 0x02; // even y
    std::memcpy(compressed + 1, x, kScalarSize);
    // A refusal is looked at twice, as in CheckPoint: the first may have been
    // a lack of memory that OpenSSL reports as an invalid point.
    for (int attempt = 0;; ++attempt) {
        const ErrorScope attemptErrors;
        PointPtr q(EC_POINT_new(a->P256));
        if (q && EC_POINT_oct2point(a->P256, q.get(), compressed, sizeof compressed, nullptr) == 1) {
            Point lifted{};
            if (EC_POINT_point2oct(a->P256, q.get(), POINT_CONVERSION_UNCOMPRESSED, lifted.data(), lifted.size(),
                                   nullptr) != lifted.size())
                return ResourceFailure();
            point = lifted;
            return Sorvex_Ok;
        }
        if (attempt == 1) return q ? attemptErrors.Failure(Sorvex_ErrKeyParse) : ResourceFailure();
    }
}

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
