// The vector kernels for AVX-512 (F, BW, VL, DQ); the build compiles this unit with that
// instruction set.
#define QV2_VECTOR_ISA 3
#define QV2_VECTOR_TABLE VECTOR_KERNELS_AVX512
#include "kernels/vector_kernels_impl.h"
