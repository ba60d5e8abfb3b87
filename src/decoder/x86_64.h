#pragma once

// Defined where the target is x86-64: there the vector kernels and the CPU check are built.
#if defined(__x86_64__) || defined(_M_X64)
#define DECODER_X86_64 1
#endif

// Marks a function as built for the named instruction sets ("sse4.1", "avx2,popcnt"), so that one
// build holds kernels for several CPUs and picks one when it runs. GCC and Clang (clang-cl too,
// which defines _MSC_VER but not __GNUC__) allow an intrinsic only inside such a function; cl.exe
// allows every intrinsic anywhere and takes no such mark.
#if defined(__clang__) || defined(__GNUC__)
#define DECODER_TARGET(features) __attribute__((target(features)))
#define DECODER_TARGET_INLINE(features) __attribute__((target(features), always_inline)) inline
#else
#define DECODER_TARGET(features)
#define DECODER_TARGET_INLINE(features) __forceinline
#endif

// The kernels' steps are inlined into their loops whatever the compiler would weigh: a call
// there costs more than the step.
#if defined(__clang__) || defined(__GNUC__)
#define DECODER_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define DECODER_ALWAYS_INLINE __forceinline
#endif
