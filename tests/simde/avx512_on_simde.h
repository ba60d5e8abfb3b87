#pragma once

// The AVX-512 intrinsics of the decoder's kernel on SIMDe, for a test-only build of that kernel
// that runs on any x86-64 CPU: SIMDe's portable code for most of them, and the project's own
// stand-ins (avx512_stand_ins.h) for those SIMDe 0.7.4 lacks or gets wrong.

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

#include "avx512_stand_ins.h"

// The intrinsics' own names, which the kernel uses, are reserved ones.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
using __mmask16 = simde__mmask16;
using __mmask32 = simde__mmask32;
using __mmask64 = simde__mmask64;

#define _mm512_maskz_compress_epi8 avx512_stand_in::maskz_compress_epi8
#define _mm512_cmplt_epu16_mask avx512_stand_in::cmplt_epu16_mask
#define _mm512_cmpeq_epi16_mask avx512_stand_in::cmpeq_epi16_mask
#define _mm512_testn_epi16_mask avx512_stand_in::testn_epi16_mask
#define _mm512_mask_storeu_epi8 avx512_stand_in::mask_storeu_epi8
#define _mm512_maskz_loadu_epi16 avx512_stand_in::maskz_loadu_epi16
#define _mm512_alignr_epi32 avx512_stand_in::alignr_epi32
#define _mm512_cvtepu16_epi32 avx512_stand_in::cvtepu16_epi32
#undef _mm512_sub_epi16
#define _mm512_sub_epi16 avx512_stand_in::sub_epi16
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
