// Stands in for Visual Studio's <vcruntime.h>: the basic types and the declaration macros that the
// UCRT's headers take from the compiler's runtime. Only C++ includes it here.
#pragma once

#include <sal.h>  // the SDK's annotations, which the UCRT's declarations carry
#include <vadefs.h>

#define _CRT_BEGIN_C_HEADER extern "C" {
#define _CRT_END_C_HEADER }

// The runtime's functions come from a DLL where the program links the runtime as one (/MD).
#ifdef _DLL
#define _VCRTIMP __declspec(dllimport)
#else
#define _VCRTIMP
#endif
#define __CRTDECL __cdecl

#define _CRT_WIDE_(s) L##s
#define _CRT_WIDE(s) _CRT_WIDE_(s)
#define _CRT_CONCATENATE_(a, b) a##b
#define _CRT_CONCATENATE(a, b) _CRT_CONCATENATE_(a, b)
#define _CRT_UNPARENTHESIZE_(...) __VA_ARGS__
#define _CRT_UNPARENTHESIZE(...) _CRT_UNPARENTHESIZE_ __VA_ARGS__

#ifndef _HAS_EXCEPTIONS
#define _HAS_EXCEPTIONS 1
#endif

// Functions with a bounds-checked replacement are marked deprecated, as the runtime marks them,
// unless the program asks it not to.
#define _CRT_DEPRECATE_TEXT(text) __declspec(deprecated(text))
#ifdef _CRT_SECURE_NO_WARNINGS
#define _CRT_INSECURE_DEPRECATE(replacement)
#else
#define _CRT_INSECURE_DEPRECATE(replacement) \
    _CRT_DEPRECATE_TEXT("unsafe: use " #replacement " instead, or define _CRT_SECURE_NO_WARNINGS")
#endif
// The memory functions (wmemcpy and kin) are marked only on request, and here never.
#define _CRT_INSECURE_DEPRECATE_MEMORY(replacement)

typedef unsigned __int64 size_t;
typedef __int64 ptrdiff_t;
typedef __int64 intptr_t;
typedef unsigned __int64 uintptr_t;
