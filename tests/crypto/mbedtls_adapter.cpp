// SPDX-License-Identifier: Apache-2.0
#define ADAPTER_NAME MbedTlsBackend
#include "backend_adapter_body.h"
