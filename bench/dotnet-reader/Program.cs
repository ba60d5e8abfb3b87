// dotnet-reader [READ_BYTES]: pipe-client's job done as a .NET user would write it, for the
// benchmark to measure beside the client. It reads the pipe with NamedPipeClientStream, at most
// READ_BYTES (512) a read, decodes with Encoding.Unicode's Decoder and encodes with a UTF-8
// Encoder, and writes to standard output what the client writes there: each piece of 512 bytes
// behind "Received message: ", and each message that a zero unit ends too. Its output gathers
// while the pipe keeps bringing full reads and goes out when a read comes back short, as the
// next one may wait, or before it could pass 64 KiB.

using System.IO.Pipes;
using System.Text;

const int pieceBytes = 512;
const int outputBatchBytes = 64 * 1024;
byte[] label = "Received message: "u8.ToArray();

int readBytes = pieceBytes;
if (args.Length > 1 || (args.Length == 1 && (!int.TryParse(args[0], out readBytes) ||
                                             readBytes < pieceBytes || readBytes % pieceBytes != 0)))
{
    Console.Error.WriteLine("usage: dotnet-reader [READ_BYTES, a multiple of 512]");
    return 2;
}

using var pipe = new NamedPipeClientStream(".", "felvarin8", PipeDirection.In);
pipe.Connect();
using Stream standardOutput = Console.OpenStandardOutput();
Decoder decoder = Encoding.Unicode.GetDecoder();
Encoder encoder = Encoding.UTF8.GetEncoder();
var received = new byte[readBytes];
// A piece's units, and one more for a pair whose high surrogate the piece before held back.
var text = new char[pieceBytes / 2 + 1];
// Three bytes a unit, and a label for each unit besides the piece's own, fit one piece's output.
int pieceOutputBytes = (pieceBytes / 2 + 2) * (3 + label.Length);
var output = new byte[outputBatchBytes];
int gathered = 0;
bool labelShown = false;

void Show(ReadOnlySpan<char> units, bool endOfStream)
{
    while (true)
    {
        int zero = units.IndexOf('\0');
        ReadOnlySpan<char> message = zero < 0 ? units : units[..zero];
        if (!labelShown && (message.Length > 0 || zero >= 0))
        {
            label.CopyTo(output, gathered);
            gathered += label.Length;
            labelShown = true;
        }
        gathered += encoder.GetBytes(message, output.AsSpan(gathered), endOfStream);
        if (zero < 0) return;
        labelShown = false;
        units = units[(zero + 1)..];
    }
}

void WriteGathered()
{
    standardOutput.Write(output, 0, gathered);
    gathered = 0;
}

void MakeRoomForPiece()
{
    if (gathered > outputBatchBytes - pieceOutputBytes) WriteGathered();
}

int got;
while ((got = pipe.Read(received, 0, readBytes)) > 0)
{
    for (int at = 0; at < got; at += pieceBytes)
    {
        MakeRoomForPiece();
        int size = Math.Min(pieceBytes, got - at);
        int units = decoder.GetChars(received, at, size, text, 0, flush: false);
        labelShown = false;
        Show(text.AsSpan(0, units), endOfStream: false);
    }
    if (got < readBytes) WriteGathered();
}
// An odd byte or a high surrogate still held shows as U+FFFD, in the last read's piece.
MakeRoomForPiece();
int last = decoder.GetChars(received, 0, 0, text, 0, flush: true);
Show(text.AsSpan(0, last), endOfStream: true);
WriteGathered();
return 0;
