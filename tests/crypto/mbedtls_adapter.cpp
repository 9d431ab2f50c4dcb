#define ADAPTER_NAME MbedTlsBackend
#include "backend_adapter.inc"
