// dotnet-pipe-peer: a .NET peer for pipe-client's tests. As a server it serves the pipe with
// NamedPipeServerStream, takes the command line of pipe-server, and writes and ends in the ways
// real .NET servers do; with --read it is a NamedPipeClientStream that copies what it receives to
// standard output.

using System.Diagnostics;
using System.IO.Pipes;
using System.Runtime.InteropServices;
using System.Text;

static class PipePeer
{
    const string Usage =
        "usage: dotnet-pipe-peer [--pipe NAME] [--pause-ms N] [--repeat N] [--paced] [--stdin]\n" +
        "                        [--hold] [--send-only] [--message-mode] [--disconnect]\n" +
        "                        [--writer raw|unicode|unicode-no-bom]\n" +
        "                        [--end dispose|disconnect|kill-self] [--current-user-only]\n" +
        "                        [WRITE...]\n" +
        "       dotnet-pipe-peer --read [--pipe NAME]\n" +
        "Serves the pipe NAME (felvarin8) with a NamedPipeServerStream, prints \"ready\" once a\n" +
        "client can connect, takes one client and performs each WRITE as pipe-server does,\n" +
        "waiting until the client has read it and then N milliseconds (20) before the next.\n" +
        "  --repeat N               send each WRITE N times over (1), as one write\n" +
        "  --paced                  before each WRITE after the first, wait for a byte on\n" +
        "                           standard input\n" +
        "  --writer raw             each WRITE is one Write of its bytes (the default)\n" +
        "  --writer unicode         each WRITE goes through a StreamWriter over\n" +
        "                           Encoding.Unicode, flushed after it\n" +
        "  --writer unicode-no-bom  the same over new UnicodeEncoding(false, false)\n" +
        "  --end dispose            dispose of the pipe at the end (the default)\n" +
        "  --end disconnect         call Disconnect(), then dispose\n" +
        "  --end kill-self          kill this process instead of closing\n" +
        "  --current-user-only      create the pipe with PipeOptions.CurrentUserOnly\n" +
        "  --send-only              create the pipe with PipeDirection.Out, which on Windows\n" +
        "                           refuses a client that asks to write\n" +
        "  --message-mode           create the pipe in message mode (Windows)\n" +
        "  --disconnect             the same as --end disconnect\n" +
        "  --read                   connect with NamedPipeClientStream(\".\", NAME) and copy\n" +
        "                           everything received to standard output\n";

    enum Writer { Raw, Unicode, UnicodeNoBom }
    enum End { Dispose, Disconnect, KillSelf }

    sealed class Plan
    {
        public string PipeName = "felvarin8";
        public int PauseMs = 20;
        public int Repeat = 1;
        public bool Paced;
        public bool CopyStandardInput;
        public bool Hold;
        public bool Read;
        public bool CurrentUserOnly;
        public bool SendOnly;
        public bool MessageMode;
        public Writer Writer = Writer.Raw;
        public End End = End.Dispose;
        public List<byte[]> Writes = new();
    }

    sealed class UsageException(string message) : Exception(message);

    static int Main(string[] args)
    {
        if (args is ["--help"])
        {
            Console.Out.Write(Usage);
            return 0;
        }
        Plan plan;
        try
        {
            plan = ParseArguments(args);
        }
        catch (UsageException e)
        {
            Console.Error.Write($"dotnet-pipe-peer: {e.Message}\n{Usage}");
            return 2;
        }
        string step = "";
        try
        {
            if (plan.Read) ReadFromServer(plan, ref step); else Serve(plan, ref step);
            return 0;
        }
        catch (Exception e) when (e is IOException or UnauthorizedAccessException or TimeoutException)
        {
            Console.Error.WriteLine($"dotnet-pipe-peer: {step}: {e.Message}");
            return 1;
        }
    }

    static Plan ParseArguments(string[] args)
    {
        var plan = new Plan();
        for (int i = 0; i < args.Length; ++i)
        {
            string argument = args[i];
            string Value() => i + 1 < args.Length ? args[++i] : throw new UsageException($"{argument} needs a value");
            switch (argument)
            {
                case "--pipe": plan.PipeName = Value(); break;
                case "--pause-ms":
                    if (!int.TryParse(Value(), out plan.PauseMs) || plan.PauseMs < 0)
                        throw new UsageException("--pause-ms takes a number of milliseconds");
                    break;
                case "--repeat":
                    if (!int.TryParse(Value(), out plan.Repeat) || plan.Repeat < 1)
                        throw new UsageException("--repeat takes a count of 1 or more");
                    break;
                case "--paced": plan.Paced = true; break;
                case "--stdin": plan.CopyStandardInput = true; break;
                case "--hold": plan.Hold = true; break;
                case "--read": plan.Read = true; break;
                case "--current-user-only": plan.CurrentUserOnly = true; break;
                case "--send-only": plan.SendOnly = true; break;
                case "--message-mode": plan.MessageMode = true; break;
                case "--disconnect": plan.End = End.Disconnect; break;
                case "--writer":
                    plan.Writer = Value() switch
                    {
                        "raw" => Writer.Raw,
                        "unicode" => Writer.Unicode,
                        "unicode-no-bom" => Writer.UnicodeNoBom,
                        var other => throw new UsageException($"unknown writer \"{other}\""),
                    };
                    break;
                case "--end":
                    plan.End = Value() switch
                    {
                        "dispose" => End.Dispose,
                        "disconnect" => End.Disconnect,
                        "kill-self" => End.KillSelf,
                        var other => throw new UsageException($"unknown end \"{other}\""),
                    };
                    break;
                default:
                    if (argument.StartsWith("--")) throw new UsageException($"unknown option {argument}");
                    plan.Writes.Add(ParseWrite(argument));
                    break;
            }
        }
        if (plan.Writer != Writer.Raw && plan.Writes.Any(bytes => bytes.Length % 2 != 0))
            throw new UsageException("a StreamWriter writes whole UTF-16 units, never an odd byte");
        return plan;
    }

    // The bytes of one WRITE in pipe-server's notation: text as UTF-16LE, where \0 is a zero unit,
    // \uXXXX one unit, \xNN one raw byte, and \\, \n, \r, \t stand for themselves.
    static byte[] ParseWrite(string text)
    {
        var bytes = new List<byte>();
        void PutUnit(int unit)
        {
            bytes.Add((byte)(unit & 0xFF));
            bytes.Add((byte)(unit >> 8));
        }
        for (int i = 0; i < text.Length;)
        {
            if (text[i] != '\\')
            {
                PutUnit(text[i++]);
                continue;
            }
            if (i + 1 == text.Length) throw new UsageException($"bad write text: {text}");
            char escape = text[i + 1];
            i += 2;
            if (escape is 'u' or 'x')
            {
                int digits = escape == 'u' ? 4 : 2;
                if (i + digits > text.Length ||
                    !int.TryParse(text.AsSpan(i, digits), System.Globalization.NumberStyles.AllowHexSpecifier, null, out int value))
                    throw new UsageException($"bad write text: {text}");
                i += digits;
                if (escape == 'u') PutUnit(value); else bytes.Add((byte)value);
                continue;
            }
            PutUnit(escape switch
            {
                '0' => '\0',
                '\\' => '\\',
                'n' => '\n',
                'r' => '\r',
                't' => '\t',
                _ => throw new UsageException($"bad write text: {text}"),
            });
        }
        return bytes.ToArray();
    }

    // `step` names what is being done, for the error line.
    static void Serve(Plan plan, ref string step)
    {
        step = "cannot create the pipe";
        var options = plan.CurrentUserOnly ? PipeOptions.CurrentUserOnly : PipeOptions.None;
        var mode = !plan.MessageMode ? PipeTransmissionMode.Byte
                   : OperatingSystem.IsWindows() ? PipeTransmissionMode.Message
                   : throw new IOException("message mode exists only on Windows");
        var direction = plan.SendOnly ? PipeDirection.Out : PipeDirection.InOut;
        var server = new NamedPipeServerStream(plan.PipeName, direction, 1, mode, options);
        Console.Out.WriteLine("ready");
        step = "cannot take a client";
        server.WaitForConnection();

        var pipe = new ReadCutStream(server);
        StreamWriter? writer = plan.Writer switch
        {
            Writer.Unicode => new StreamWriter(pipe, Encoding.Unicode),
            Writer.UnicodeNoBom => new StreamWriter(pipe, new UnicodeEncoding(false, false)),
            _ => null,
        };
        using Stream input = Console.OpenStandardInput();
        for (int i = 0; i < plan.Writes.Count; ++i)
        {
            if (i > 0)
            {
                step = "cannot wait for the go-ahead";
                if (plan.Paced && input.ReadByte() < 0) throw new IOException("standard input ended");
                Thread.Sleep(plan.PauseMs);
            }
            step = "cannot write";
            byte[] bytes = Repeated(plan.Writes[i], plan.Repeat);
            if (writer == null)
            {
                pipe.Write(bytes);
            }
            else
            {
                writer.Write(MemoryMarshal.Cast<byte, char>(bytes));
                writer.Flush();
            }
        }
        step = "cannot copy";
        if (plan.CopyStandardInput) input.CopyTo(server, 1 << 16);
        step = "cannot hold";
        if (plan.Hold) input.CopyTo(Stream.Null);
        step = "cannot close";

        switch (plan.End)
        {
            case End.KillSelf:
                Process.GetCurrentProcess().Kill();
                break;
            case End.Disconnect:
                server.Disconnect();
                break;
        }
        server.Dispose();
    }

    static byte[] Repeated(byte[] bytes, int count)
    {
        var result = new byte[bytes.Length * count];
        for (int i = 0; i < count; ++i) bytes.CopyTo(result, i * bytes.Length);
        return result;
    }

    static void ReadFromServer(Plan plan, ref string step)
    {
        step = "cannot connect";
        using var client = new NamedPipeClientStream(".", plan.PipeName, PipeDirection.In);
        client.Connect(TimeSpan.FromSeconds(10));
        step = "cannot copy to standard output";
        using Stream output = Console.OpenStandardOutput();
        client.CopyTo(output);
    }
}

// Passes writes on to the pipe and, after each, waits until the client has read all of it, so
// that each write of the server arrives as a read of its own, whatever wrote it.
sealed class ReadCutStream(PipeStream pipe) : Stream
{
    const ulong SIOCOUTQ = 0x5411;

    [DllImport("libc", SetLastError = true)]
    static extern int ioctl(int fd, ulong request, out int value);

    public override void Write(ReadOnlySpan<byte> buffer)
    {
        pipe.Write(buffer);
        WaitUntilClientHasRead();
    }

    public override void Write(byte[] buffer, int offset, int count) => Write(buffer.AsSpan(offset, count));

    // On Windows, draining the pipe waits until the client has read all that was written. On
    // Linux the pipe is a socket whose handle is its descriptor, and the kernel counts the bytes
    // the client has not read yet. Elsewhere there is nothing to wait for.
    void WaitUntilClientHasRead()
    {
        if (OperatingSystem.IsWindows())
        {
            pipe.WaitForPipeDrain();
            return;
        }
        if (!OperatingSystem.IsLinux()) return;
        int socket = (int)pipe.SafePipeHandle.DangerousGetHandle();
        while (ioctl(socket, SIOCOUTQ, out int unread) == 0 && unread > 0) Thread.Sleep(1);
    }

    public override void Flush() => pipe.Flush();
    public override bool CanRead => false;
    public override bool CanSeek => false;
    public override bool CanWrite => true;
    public override long Length => throw new NotSupportedException();
    public override long Position
    {
        get => throw new NotSupportedException();
        set => throw new NotSupportedException();
    }
    public override int Read(byte[] buffer, int offset, int count) => throw new NotSupportedException();
    public override long Seek(long offset, SeekOrigin origin) => throw new NotSupportedException();
    public override void SetLength(long value) => throw new NotSupportedException();
}
