# check-real-console.ps1 -Client EXE -Server EXE: on Windows, with standard output a console of
# its own, checks that pipe-client.exe draws text outside ASCII as characters whatever the
# console's code page (437 here, where UTF-8 bytes would show as other characters), and that a
# burst far larger than one console write arrives whole and in order (the checks themselves are in
# console-text-checks.ps1). What the client drew is read back from the console's screen buffer.
# The text keeps to characters one cell wide. Run by PowerShell 7.
param(
    [Parameter(Mandatory)][string]$Client,
    [Parameter(Mandatory)][string]$Server
)
$ErrorActionPreference = 'Stop'
$Client = (Resolve-Path -LiteralPath $Client).Path
$Server = (Resolve-Path -LiteralPath $Server).Path

Add-Type -TypeDefinition @'
using System;
using System.ComponentModel;
using System.Runtime.InteropServices;
using System.Text;

public sealed class ConsoleRun {
    public string Text;
    public uint ExitCode;
}

public static class RealConsole {
    [StructLayout(LayoutKind.Sequential)]
    struct Coord { public short X; public short Y; }

    [StructLayout(LayoutKind.Sequential)]
    struct SmallRect { public short Left, Top, Right, Bottom; }

    [StructLayout(LayoutKind.Sequential)]
    struct ScreenBufferInfo {
        public Coord Size;
        public Coord CursorPosition;
        public ushort Attributes;
        public SmallRect Window;
        public Coord MaximumWindowSize;
    }

    [StructLayout(LayoutKind.Sequential)]
    struct SecurityAttributes { public int Length; public IntPtr Descriptor; public bool Inherit; }

    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Unicode)]
    struct StartupInfo {
        public int cb;
        public string Reserved, Desktop, Title;
        public int X, Y, XSize, YSize, XCountChars, YCountChars, FillAttribute, Flags;
        public short ShowWindow, Reserved2;
        public IntPtr Reserved3, StdInput, StdOutput, StdError;
    }

    [StructLayout(LayoutKind.Sequential)]
    struct ProcessInformation { public IntPtr Process, Thread; public int ProcessId, ThreadId; }

    [DllImport("kernel32.dll", SetLastError = true)] static extern bool FreeConsole();
    [DllImport("kernel32.dll", SetLastError = true)] static extern bool AllocConsole();
    [DllImport("kernel32.dll", SetLastError = true)] static extern bool SetConsoleOutputCP(uint codePage);
    [DllImport("kernel32.dll", SetLastError = true, CharSet = CharSet.Unicode)]
    static extern IntPtr CreateFileW(string name, uint access, uint share, ref SecurityAttributes attributes,
                                     uint disposition, uint flags, IntPtr template);
    [DllImport("kernel32.dll", SetLastError = true)]
    static extern bool GetConsoleScreenBufferInfo(IntPtr output, out ScreenBufferInfo info);
    [DllImport("kernel32.dll", SetLastError = true)]
    static extern bool SetConsoleScreenBufferSize(IntPtr output, Coord size);
    [DllImport("kernel32.dll", SetLastError = true, CharSet = CharSet.Unicode)]
    static extern bool ReadConsoleOutputCharacterW(IntPtr output, [Out] char[] text, uint length, Coord from,
                                                   out uint read);
    [DllImport("kernel32.dll", SetLastError = true, CharSet = CharSet.Unicode)]
    static extern bool CreateProcessW(string application, StringBuilder commandLine, IntPtr processAttributes,
                                      IntPtr threadAttributes, bool inheritHandles, uint flags, IntPtr environment,
                                      string directory, ref StartupInfo startup, out ProcessInformation process);
    [DllImport("kernel32.dll", SetLastError = true)] static extern uint WaitForSingleObject(IntPtr handle, uint ms);
    [DllImport("kernel32.dll", SetLastError = true)] static extern bool GetExitCodeProcess(IntPtr process, out uint code);
    [DllImport("kernel32.dll", SetLastError = true)] static extern bool TerminateProcess(IntPtr process, uint code);
    [DllImport("kernel32.dll", SetLastError = true)] static extern bool CloseHandle(IntPtr handle);

    const uint GenericRead = 0x80000000, GenericWrite = 0x40000000, ShareReadWrite = 3, OpenExisting = 3;
    const int UseStdHandles = 0x100;
    static readonly IntPtr InvalidHandle = new IntPtr(-1);

    static void Check(bool succeeded, string what) {
        if (!succeeded) throw new Win32Exception(Marshal.GetLastWin32Error(), what);
    }

    static IntPtr OpenInheritable(string name) {
        var attributes = new SecurityAttributes { Length = Marshal.SizeOf<SecurityAttributes>(), Inherit = true };
        IntPtr handle = CreateFileW(name, GenericRead | GenericWrite, ShareReadWrite, ref attributes, OpenExisting, 0,
                                    IntPtr.Zero);
        Check(handle != InvalidHandle, "open " + name);
        return handle;
    }

    // Runs commandLine in a new console of this process, its standard handles that console's,
    // and returns the screen buffer's rows one after another, as they were drawn.
    public static ConsoleRun Run(string commandLine, short rows) {
        FreeConsole();
        Check(AllocConsole(), "AllocConsole");
        try {
            Check(SetConsoleOutputCP(437), "SetConsoleOutputCP");
            IntPtr input = OpenInheritable("CONIN$");
            IntPtr output = OpenInheritable("CONOUT$");
            ScreenBufferInfo info;
            Check(GetConsoleScreenBufferInfo(output, out info), "GetConsoleScreenBufferInfo");
            Check(SetConsoleScreenBufferSize(output, new Coord { X = info.Size.X, Y = rows }),
                  "SetConsoleScreenBufferSize");

            var startup = new StartupInfo {
                cb = Marshal.SizeOf<StartupInfo>(), Flags = UseStdHandles,
                StdInput = input, StdOutput = output, StdError = output
            };
            ProcessInformation process;
            Check(CreateProcessW(null, new StringBuilder(commandLine), IntPtr.Zero, IntPtr.Zero, true, 0,
                                 IntPtr.Zero, null, ref startup, out process), "CreateProcessW");
            CloseHandle(process.Thread);
            if (WaitForSingleObject(process.Process, 60000) != 0) {
                TerminateProcess(process.Process, 1);
                throw new TimeoutException(commandLine + " did not end within 60 s");
            }
            var run = new ConsoleRun();
            Check(GetExitCodeProcess(process.Process, out run.ExitCode), "GetExitCodeProcess");
            CloseHandle(process.Process);

            Check(GetConsoleScreenBufferInfo(output, out info), "GetConsoleScreenBufferInfo");
            var shown = new StringBuilder();
            var row = new char[info.Size.X];
            for (short y = 0; y <= info.CursorPosition.Y; ++y) {
                uint read;
                Check(ReadConsoleOutputCharacterW(output, row, (uint)row.Length, new Coord { X = 0, Y = y }, out read),
                      "ReadConsoleOutputCharacterW");
                shown.Append(row, 0, (int)read);
            }
            run.Text = shown.ToString();
            CloseHandle(input);
            CloseHandle(output);
            return run;
        } finally {
            FreeConsole();
        }
    }
}
'@

# What the client draws on a console while pipe-server performs the writes it is given.
function Show-OnConsole([string[]]$ServerArguments) {
    $startInfo = [System.Diagnostics.ProcessStartInfo]::new($Server)
    foreach ($argument in $ServerArguments) { $startInfo.ArgumentList.Add($argument) }
    $startInfo.UseShellExecute = $false
    $startInfo.RedirectStandardOutput = $true
    $serverProcess = [System.Diagnostics.Process]::Start($startInfo)
    $firstLine = $serverProcess.StandardOutput.ReadLineAsync()
    if (-not $firstLine.Wait(30000) -or $firstLine.Result -ne 'ready') {
        $serverProcess.Kill()
        throw 'pipe-server did not get ready within 30 s'
    }
    $run = [RealConsole]::Run("`"$Client`"", 2000)
    if (-not $serverProcess.WaitForExit(30000)) { throw 'pipe-server did not end within 30 s' }
    if ($run.ExitCode -ne 0) { throw "pipe-client.exe ended with status $($run.ExitCode); it drew: $($run.Text)" }
    return $run.Text
}

. (Join-Path $PSScriptRoot 'console-text-checks.ps1')
foreach ($check in $ConsoleTextChecks) {
    $wrong = & $check.Test (Show-OnConsole $check.ServerArguments)
    if ($wrong) { throw "pipe-client.exe on a console: $($check.What) failed: $wrong" }
}
Write-Output 'real console: passed'
