# Sourced from the repository's top folder by scripts/stages/test-msvc-mode and
# scripts/stages/test-msvc-abi-client: clang 19 in cl driver mode for x86_64-pc-windows-msvc, with the
# Windows SDK's own headers and import libraries (NuGet's Microsoft.Windows.SDK.CPP, restored once
# into build/windows-sdk), the stand-ins in tests/msvc-mode/include for the headers of Visual
# Studio that the SDK does not carry, and libc++ 19's headers as the STL. It defines:
#   msvc_compile      the compiler and its target, header folders and language options
#   project_options   the MSVC options of cmake/compile-options.cmake, warnings as errors
#   sdk_libraries     the folder of the SDK's x64 import libraries (kernel32.lib, ucrt.lib)
#   read_sources      prints the windows preset's C++ sources of the project: a line each, the
#                     file and its -I and -D options, tab-separated
scripts/install-packages cmake g++-mingw-w64-x86-64 googletest clang-19 lld-19 llvm-19 \
    libc++-19-dev jq
scripts/nuget-restore tests/msvc-mode/windows-sdk.proj

sdk_version=$(sed -n 's/.*"Microsoft\.Windows\.SDK\.CPP" Version="\[\(.*\)\]".*/\1/p' \
    tests/msvc-mode/windows-sdk.proj)
sdk_packages=$PWD/build/windows-sdk/packages
sdk_headers=$(echo "$sdk_packages/microsoft.windows.sdk.cpp/$sdk_version/c/Include"/*/)
sdk_libraries=$sdk_packages/microsoft.windows.sdk.cpp.x64/$sdk_version/c
[ -f "$sdk_headers/um/windows.h" ] || [ -f "$sdk_headers/um/Windows.h" ] ||
    { echo "no Windows SDK headers in $sdk_headers" >&2; exit 1; }

# The SDK's headers name each other in any case, as a Windows file system allows. clang finds
# them through an overlay of the SDK's folders in which names are looked up without regard to
# case; the SDK itself stays as NuGet unpacked it.
case_blind_overlay=$PWD/build/windows-sdk/case-blind-overlay.json
find "${sdk_headers%/}/ucrt" "${sdk_headers%/}/um" "${sdk_headers%/}/shared" -type f |
    jq -R -s '{version: 0, "case-sensitive": "false",
        roots: (split("\n") | map(select(. != "")) | group_by(sub("/[^/]*$"; "")) |
            map({name: (.[0] | sub("/[^/]*$"; "")), type: "directory",
                 contents: map({name: sub(".*/"; ""), type: "file", "external-contents": .})}))}' \
        >"$case_blind_overlay"

# _MSC_VER as Visual Studio 2022 17.8 sets it. libc++ defines the exception and type_info
# classes itself (_LIBCPP_NO_VCRUNTIME), where with Visual Studio they come from its runtime.
msvc_compile=(clang-19 --driver-mode=cl --target=x86_64-pc-windows-msvc -fms-compatibility-version=19.38
    -vfsoverlay "$case_blind_overlay" -D_LIBCPP_NO_VCRUNTIME
    /clang:-isystem/usr/lib/llvm-19/include/c++/v1 -imsvc "$PWD/tests/msvc-mode/include"
    -imsvc "${sdk_headers}ucrt" -imsvc "${sdk_headers}shared" -imsvc "${sdk_headers}um"
    # What CMake gives a Release build of CMAKE_CXX_STANDARD 20 with MSVC.
    /std:c++20 /DWIN32 /D_WINDOWS /GR /EHsc /O2 /Ob2 /DNDEBUG)

cat >build/windows-sdk/print-options.cmake <<'PRINT'
include(${SOURCE_DIR}/cmake/compile-options.cmake)
list(JOIN MSVC_PROJECT_OPTIONS " " options)
message("${options}")
PRINT
read -r -a project_options < <(cmake -DSOURCE_DIR="$PWD" -P build/windows-sdk/print-options.cmake 2>&1)
# CMake's COMPILE_WARNING_AS_ERROR, as it reads for MSVC.
project_options+=(/WX)

read_sources() {
    local work=$1
    cmake --preset windows -B "$work/windows" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
    local file directory command argument
    jq -j --arg source "$PWD/" '.[] | select(.file | startswith($source)) |
        .file, "\u0000", .directory, "\u0000", .command, "\u0000"' \
        "$work/windows/compile_commands.json" |
        while read -r -d '' file && read -r -d '' directory && read -r -d '' command; do
            # The command and its response files are in the shell's quoting, as CMake writes them.
            local -a words=() options=()
            eval "words=($command)"
            local -a expanded=()
            for argument in "${words[@]}"; do
                if [[ $argument == @* ]]; then
                    local -a listed=()
                    eval "listed=($(<"$directory/${argument#@}"))"
                    expanded+=("${listed[@]}")
                else
                    expanded+=("$argument")
                fi
            done
            local i
            for ((i = 0; i < ${#expanded[@]}; i++)); do
                case ${expanded[i]} in
                -isystem) options+=(-imsvc "${expanded[++i]}") ;;
                # mingw-w64's C++ library lacks std::mutex, which libc++ and the MSVC STL have.
                -I*/cmake/googletest-port) ;;
                -I* | -D*) options+=("${expanded[i]}") ;;
                esac
            done
            printf '%s' "$file"
            printf '\t%s' "${options[@]}"
            printf '\n'
        done
}
