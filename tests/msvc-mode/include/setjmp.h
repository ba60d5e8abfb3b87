// Stands in for Visual Studio's <setjmp.h>: the x64 register save area that clang's <intrin.h>
// names in its declaration of _setjmp. Nothing here calls setjmp or longjmp.
#pragma once

typedef struct __declspec(align(16)) _SETJMP_FLOAT128 {
    unsigned __int64 Part[2];
} SETJMP_FLOAT128;
typedef SETJMP_FLOAT128 jmp_buf[16];
