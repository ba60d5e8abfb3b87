// Stands in for Visual Studio's <vcruntime_string.h>: the memory and string searches that the
// compiler's runtime, not the UCRT, defines, declared for the UCRT's <string.h> and <wchar.h>.
#pragma once

#include <vcruntime.h>

_CRT_BEGIN_C_HEADER
_VCRTIMP void* __cdecl memchr(const void* buffer, int value, size_t size);
_VCRTIMP int __cdecl memcmp(const void* left, const void* right, size_t size);
_VCRTIMP void* __cdecl memcpy(void* target, const void* source, size_t size);
_VCRTIMP void* __cdecl memmove(void* target, const void* source, size_t size);
_VCRTIMP void* __cdecl memset(void* target, int value, size_t size);
_VCRTIMP char* __cdecl strchr(const char* text, int character);
_VCRTIMP char* __cdecl strrchr(const char* text, int character);
_VCRTIMP char* __cdecl strstr(const char* text, const char* part);
_VCRTIMP wchar_t* __cdecl wcschr(const wchar_t* text, wchar_t character);
_VCRTIMP wchar_t* __cdecl wcsrchr(const wchar_t* text, wchar_t character);
_VCRTIMP wchar_t* __cdecl wcsstr(const wchar_t* text, const wchar_t* part);
_CRT_END_C_HEADER
