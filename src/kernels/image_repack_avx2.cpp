// Image repacking with AVX2 shuffles, for the AVX2 and AVX-512 kernel variants; the build compiles
// this unit with that instruction set.
#define QV2_REPACK_ISA 2
#define QV2_REPACK_NAME REPACK_AVX2
#include "kernels/image_repack_impl.h"
