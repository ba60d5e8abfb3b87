// Stands in for Visual Studio's <vadefs.h>: the argument list type of the UCRT's variadic
// functions, the compiler's own.
#pragma once

#ifndef _VA_LIST_DEFINED
#define _VA_LIST_DEFINED
typedef __builtin_va_list va_list;
#endif

// The UCRT's inline variadic functions walk their arguments with these.
#define __crt_va_start(list, last) __builtin_va_start(list, last)
#define __crt_va_arg(list, type) __builtin_va_arg(list, type)
#define __crt_va_end(list) __builtin_va_end(list)
