// Stands in for the pieces of Visual Studio's runtime (vcruntime and its static start-up code)
// that a console program built against the UCRT's DLL needs, for the MSVC-ABI client that
// scripts/stages/test-msvc-abi-client links without Visual Studio. The UCRT itself comes from the
// Windows SDK's import libraries.

#include <intrin.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main();

extern "C" {

using Initializer = void(__cdecl*)();

// The compiler puts each file's dynamic initializer into a section .CRT$XCU; the linker sorts the
// .CRT$XC* sections by name, so these two enclose them all.
#pragma section(".CRT$XCA", read)
#pragma section(".CRT$XCZ", read)
__declspec(allocate(".CRT$XCA")) const Initializer first_initializer = nullptr;
__declspec(allocate(".CRT$XCZ")) const Initializer last_initializer = nullptr;

// The program's own atexit calls go into the UCRT's table of functions that exit runs.
int __cdecl _crt_atexit(void(__cdecl* function)());
int __cdecl atexit(void(__cdecl* function)()) { return _crt_atexit(function); }

// The value that /GS stack checks compare with, new for each run.
std::uintptr_t __security_cookie = 0x2B992DDFA232;

int mainCRTStartup() {
    __security_cookie ^= __rdtsc() & 0xFFFFFFFFFFFF;
    for (const Initializer* initializer = &first_initializer + 1; initializer < &last_initializer;
         ++initializer) {
        if (*initializer != nullptr) (*initializer)();
    }
    std::exit(main());
}
}

// __security_check_cookie(cookie in rcx) must keep the function's return value in rax; on a
// mismatch the process ends at once (__fastfail, FAST_FAIL_STACK_COOKIE_CHECK_FAILURE).
// __chkstk(size in rax) touches each page of a new stack frame in order, so that the guard page
// grows the stack, keeping every register.
asm(R"(
    .att_syntax
    .text
    .globl __security_check_cookie
__security_check_cookie:
    cmpq __security_cookie(%rip), %rcx
    jne 1f
    retq
1:  movl $2, %ecx
    int $0x29

    .globl __chkstk
__chkstk:
    pushq %rcx
    pushq %rax
    leaq 24(%rsp), %rcx
2:  cmpq $0x1000, %rax
    jb 3f
    subq $0x1000, %rcx
    testq %rcx, (%rcx)
    subq $0x1000, %rax
    jmp 2b
3:  subq %rax, %rcx
    testq %rcx, (%rcx)
    popq %rax
    popq %rcx
    retq
)");

// The virtual table whose address every type descriptor of RTTI and of the exception tables
// holds. Type descriptors are never destroyed, so its one entry, the destructor, is never called.
extern "C" [[noreturn]] void type_info_destructor() { std::abort(); }
asm(R"(
    .section .rdata,"dr"
    .globl "??_7type_info@@6B@"
    .p2align 3
"??_7type_info@@6B@":
    .quad type_info_destructor
)");

void* operator new(std::size_t size) {
    if (void* const memory = std::malloc(size != 0 ? size : 1)) return memory;
    std::fputs("out of memory\n", stderr);
    std::abort();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
