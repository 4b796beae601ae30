// Profile bytes from anywhere; see harness.h.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    RunProfileInput(data, size);
    return 0;
}
