# decode-paths.ps1: prints the decode paths that this machine's CPU offers ("scalar sse41 avx2 avx512"),
# as .NET tells them: its checks of the instruction sets include the operating system's saving of
# the wider registers. The Windows workflow passes them to decoder_test as PIPE_TEST_DECODE_PATHS.
$paths = @('scalar')
if ([System.Runtime.Intrinsics.X86.Sse41]::IsSupported) {
    $paths += 'sse41'
    if ([System.Runtime.Intrinsics.X86.Avx2]::IsSupported -and [System.Runtime.Intrinsics.X86.Popcnt]::IsSupported) {
        $paths += 'avx2'
        if ([System.Runtime.Intrinsics.X86.Avx512BW+VL]::IsSupported -and [System.Runtime.Intrinsics.X86.Avx512Vbmi]::IsSupported -and [System.Runtime.Intrinsics.X86.Avx512Vbmi2]::IsSupported) {
            $paths += 'avx512'
        }
    }
}
$paths -join ' '
