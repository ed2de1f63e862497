#pragma once

// Marks a function whose loops are written to vectorise: on x86-64 it is
// built twice, for AVX2 and for the baseline, and the processor picks one
// when the program starts. The loops inside are marked with
// ROBOTLINK_VECTOR_LOOP, which asks the optimiser to vectorise them where it
// would not on its own (at -O2, say); unoptimised builds, and clang's
// sanitizer builds, keep them scalar. Such a loop computes each element on
// its own, by the same operations in the same order as the scalar loop (no
// sums across elements), so its results are the scalar loop's bit for bit.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define ROBOTLINK_VECTOR_FUNCTION __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef ROBOTLINK_VECTOR_FUNCTION
#define ROBOTLINK_VECTOR_FUNCTION
#endif

#define ROBOTLINK_VECTOR_LOOP _Pragma("omp simd")
