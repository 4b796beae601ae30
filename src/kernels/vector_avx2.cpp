// The vector kernels for AVX2; the build compiles this unit with that instruction set.
#define QV2_VECTOR_ISA 2
#define QV2_VECTOR_TABLE VECTOR_KERNELS_AVX2
#include "kernels/vector_kernels_impl.h"
