// SPDX-License-Identifier: Apache-2.0
#define ADAPTER_NAME OpenSslBackend
#include "backend_adapter_body.h"
