// SPDX-License-Identifier: Apache-2.0
// The point of an x-coordinate, for the ephemeral keys of the hardened
// profile. This mbed TLS reads no compressed points, so y is found here:
// y^2 = x^3 - 3x + b, and since p = 3 mod 4, y = (y^2)^((p+1)/4) mod p
// whenever a root exists; the one with even y is taken.
#include "mbed_failure.h"
#include "mbed_guard.h"

#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>

namespace sorvex_impl::SORVEX_CRYPTO_NS {
namespace {

using Mpi = MbedGuard<mbedtls_mpi, mbedtls_mpi_init, mbedtls_mpi_free>;
using EcGroup = MbedGuard<mbedtls_ecp_group, mbedtls_ecp_group_init, mbedtls_ecp_group_free>;

// 0, or the first failing call's code; refusal is 1 (no such point).
int Lift(const std::uint8_t* x, Point& point) noexcept {
    EcGroup g;
    Mpi X, rhs, t, e, y;
    const mbedtls_mpi& p = g.Value.P;
    int ret = mbedtls_ecp_group_load(&g.Value, MBEDTLS_ECP_DP_SECP256R1);
    if (ret == 0) ret = mbedtls_mpi_read_binary(&X.Value, x, kScalarSize);
    if (ret != 0) return ret;
    if (mbedtls_mpi_cmp_mpi(&X.Value, &p) >= 0) return 1;
    // rhs = x^3 - 3x + b mod p
    ret = mbedtls_mpi_mul_mpi(&rhs.Value, &X.Value, &X.Value);
    if (ret == 0) ret = mbedtls_mpi_mod_mpi(&rhs.Value, &rhs.Value, &p);
    if (ret == 0) ret = mbedtls_mpi_mul_mpi(&rhs.Value, &rhs.Value, &X.Value);
    if (ret == 0) ret = mbedtls_mpi_mul_int(&t.Value, &X.Value, 3);
    if (ret == 0) ret = mbedtls_mpi_sub_mpi(&rhs.Value, &rhs.Value, &t.Value);
    if (ret == 0) ret = mbedtls_mpi_add_mpi(&rhs.Value, &rhs.Value, &g.Value.B);
    if (ret == 0) ret = mbedtls_mpi_mod_mpi(&rhs.Value, &rhs.Value, &p);
    // y = rhs^((p+1)/4) mod p, a root exactly when y^2 = rhs
    if (ret == 0) ret = mbedtls_mpi_add_int(&e.Value, &p, 1);
    if (ret == 0) ret = mbedtls_mpi_shift_r(&e.Value, 2);
    if (ret == 0) ret = mbedtls_mpi_exp_mod(&y.Value, &rhs.Value, &e.Value, &p, nullptr);
    if (ret == 0) ret = mbedtls_mpi_mul_mpi(&t.Value, &y.Value, &y.Value);
    if (ret == 0) ret = mbedtls_mpi_mod_mpi(&t.Value, &t.Value, &p);
    if (ret != 0) return ret;
    if (mbedtls_mpi_cmp_mpi(&t.Value, &rhs.Value) != 0) return 1;
    if (mbedtls_mpi_get_bit(&y.Value, 0) == 1) ret = mbedtls_mpi_sub_mpi(&y.Value, &p, &y.Value);
    Point lifted{};
    lifted[0] = 0x04;
    if (ret == 0) ret = mbedtls_mpi_write_binary(&X.Value, lifted.data() + 1, kScalarSize);
    if (ret == 0) ret = mbedtls_mpi_write_binary(&y.Value, lifted.data() + 1 + kScalarSize, kScalarSize);
    if (ret == 0) point = lifted;
    return ret;
}

} // namespace

Result LiftX(const std::uint8_t* x, Point& point) noexcept {
    const int ret = Lift(x, point);
    if (ret == 1) return Sorvex_ErrKeyParse;
    return ret == 0 ? Sorvex_Ok : MbedFailure(ret, Sorvex_ErrKeyParse);
}

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
