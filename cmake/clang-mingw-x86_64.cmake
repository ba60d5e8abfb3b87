# Cross-builds 64-bit Windows programs with clang 14 and lld (Debian: clang-14, lld-14) over the
# mingw-w64 headers, C runtime and libstdc++ of g++-mingw-w64-x86-64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_C_COMPILER_TARGET x86_64-w64-mingw32)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_CXX_COMPILER_TARGET x86_64-w64-mingw32)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# The image checks read binutils' objdump output, which llvm-objdump does not print alike.
set(CMAKE_OBJDUMP x86_64-w64-mingw32-objdump)

# The mingw-w64 headers and C runtime. As the sysroot they also keep the build machine's own
# /usr/include, which clang would otherwise search for this target, out of the build.
set(CMAKE_SYSROOT /usr/x86_64-w64-mingw32)

# clang 14 does not find a GCC whose folder is named like Debian's "12-win32", so libstdc++ and
# libgcc are named here, from the folder the mingw-w64 g++ itself uses (the same thread model
# as the g++ build).
execute_process(
  COMMAND x86_64-w64-mingw32-g++ -print-libgcc-file-name
  OUTPUT_VARIABLE mingw_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(mingw_gcc_dir "${mingw_libgcc}" DIRECTORY)
set(CMAKE_CXX_FLAGS_INIT
  "-isystem ${mingw_gcc_dir}/include/c++ -isystem ${mingw_gcc_dir}/include/c++/x86_64-w64-mingw32")

# The linker would stamp each image with the time it was linked; two builds of one tree must
# give the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld-14 -L${mingw_gcc_dir} -Wl,--no-insert-timestamp")

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
