#pragma once

// Defined where the target is x86-64: there the vector kernels and the CPU check are built.
#if defined(__x86_64__) || defined(_M_X64)
#define DECODER_X86_64 1
#endif

// DECODER_TARGET_BEGIN("avx2,popcnt") ... DECODER_TARGET_END: every function between them is
// built for the named instruction sets, so that one build holds kernels for several CPUs and
// picks one when it runs. GCC and Clang (clang-cl too, which defines _MSC_VER but not __GNUC__)
// allow an intrinsic only in such a function; cl.exe allows every intrinsic anywhere and takes no
// such mark. A kernel file puts all of its own code between them, after its includes, so that no
// helper can miss its mark. The test-only build on SIMDe (DECODER_ON_SIMDE) is plain code for the
// baseline, which must not be built for instructions the CPU may lack.
#define DECODER_PRAGMA(text) _Pragma(#text)
#if defined(DECODER_ON_SIMDE) || !(defined(__clang__) || defined(__GNUC__))
#define DECODER_TARGET_BEGIN(features)
#define DECODER_TARGET_END
#elif defined(__clang__)
#define DECODER_TARGET_BEGIN(features) \
    DECODER_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define DECODER_TARGET_END DECODER_PRAGMA(clang attribute pop)
#else
#define DECODER_TARGET_BEGIN(features) \
    DECODER_PRAGMA(GCC push_options) DECODER_PRAGMA(GCC target(features))
#define DECODER_TARGET_END DECODER_PRAGMA(GCC pop_options)
#endif

// The kernels' steps are inlined into their loops whatever the compiler would weigh: a call
// there costs more than the step.
#if defined(__clang__) || defined(__GNUC__)
#define DECODER_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define DECODER_ALWAYS_INLINE __forceinline
#endif

// A step kept apart from a hot loop or path: inlined, its registers and constants would cost that
// loop or path on every pass.
#if defined(__clang__) || defined(__GNUC__)
#define DECODER_NEVER_INLINE __attribute__((noinline))
#else
#define DECODER_NEVER_INLINE __declspec(noinline)
#endif
