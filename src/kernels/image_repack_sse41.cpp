// Image repacking with SSSE3 shuffles, for the SSE4.1 kernel variant; the build compiles this unit
// with that instruction set.
#define QV2_REPACK_ISA 1
#define QV2_REPACK_NAME REPACK_SSE41
#include "kernels/image_repack_impl.h"
