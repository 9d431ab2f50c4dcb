// SPDX-License-Identifier: Apache-2.0
#define ADAPTER_NAME OpenSslBackend
// Both macros must precede the include to be visible inside it.
#define ADAPTER_STATE "crypto/openssl/backend_state.h"
#include "backend_adapter_body.h"
