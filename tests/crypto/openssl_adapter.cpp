#define ADAPTER_NAME OpenSslBackend
#include "backend_adapter.inc"
