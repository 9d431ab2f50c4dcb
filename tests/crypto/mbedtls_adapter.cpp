// SPDX-License-Identifier: Apache-2.0
#define ADAPTER_NAME MbedTlsBackend
// Set ahead of the include, because the body sees only earlier macros.
#define ADAPTER_STATE "crypto/mbedtls/backend_state.h"
#include "backend_adapter_body.h"
