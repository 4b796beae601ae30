// The vector kernels for SSE4.1; the build compiles this unit with that instruction set.
#define QV2_VECTOR_ISA 1
#define QV2_VECTOR_TABLE VECTOR_KERNELS_SSE41
#include "kernels/vector_kernels_impl.h"
