// dotnet-transcoder MIN_SECONDS FILE...: .NET's own UTF-16 to UTF-8 transcoders on the streams
// that decoder-bench decodes (each FILE a block of UTF-16LE text, named MIX.utf16), in the same
// 512-byte pieces, cycling through the block as decoder-bench does. For each stream and way it
// prints "MIX WAY BYTES_PER_SECOND", bytes of UTF-16LE input a second over at least MIN_SECONDS,
// after as long again to warm up:
//   utf8_from_utf16   System.Text.Unicode.Utf8.FromUtf16, a pair cut at a piece's end taken up by
//                     the next piece's call
//   decoder_encoder   Encoding.Unicode's Decoder to chars, then UTF-8's Encoder to bytes, as a
//                     .NET reader of the pipe does
// Before timing, each way's output for the whole block is checked against Encoding.UTF8's.
using System.Diagnostics;
using System.Globalization;
using System.Text;
using System.Text.Unicode;

const int pieceBytes = 512;

if (args.Length < 2 || !double.TryParse(args[0], NumberStyles.Float, CultureInfo.InvariantCulture,
                                        out double minSeconds) || minSeconds <= 0)
{
    Console.Error.WriteLine("usage: dotnet-transcoder MIN_SECONDS FILE...");
    return 2;
}

foreach (string file in args.Skip(1))
{
    byte[] block = File.ReadAllBytes(file);
    if (block.Length == 0 || block.Length % pieceBytes != 0)
    {
        Console.Error.WriteLine($"dotnet-transcoder: {file}: not a whole number of {pieceBytes}-byte pieces");
        return 1;
    }
    string mix = Path.GetFileNameWithoutExtension(file);
    char[] text = new char[block.Length / 2];
    Buffer.BlockCopy(block, 0, text, 0, block.Length);
    byte[] expected = Encoding.UTF8.GetBytes(text);

    foreach (Way way in new Way[] { new Utf8FromUtf16(text), new DecoderEncoder(block) })
    {
        byte[] whole = way.Transcode(block.Length / pieceBytes);
        if (!whole.AsSpan().SequenceEqual(expected))
        {
            Console.Error.WriteLine($"dotnet-transcoder: {way.Name} on {mix} gives other bytes than Encoding.UTF8");
            return 1;
        }
        Measure(way, minSeconds);
        double rate = Measure(way, minSeconds);
        Console.WriteLine(string.Create(CultureInfo.InvariantCulture, $"{mix} {way.Name} {rate:F0}"));
    }
}
return 0;

// Bytes of input a second, over whole passes through the block until MIN_SECONDS have gone.
static double Measure(Way way, double minSeconds)
{
    int pieces = way.BlockBytes / pieceBytes;
    long bytes = 0;
    Stopwatch clock = Stopwatch.StartNew();
    do
    {
        way.Run(pieces);
        bytes += way.BlockBytes;
    } while (clock.Elapsed.TotalSeconds < minSeconds);
    return bytes / clock.Elapsed.TotalSeconds;
}

abstract class Way
{
    protected const int PieceBytes = 512;
    protected readonly byte[] output = new byte[3 * PieceBytes / 2 + 8];
    public abstract string Name { get; }
    public abstract int BlockBytes { get; }
    // Transcodes the block's first `pieces` pieces, keeping their output in `kept` when given.
    public abstract void Run(int pieces, List<byte>? kept = null);

    public byte[] Transcode(int pieces)
    {
        List<byte> kept = new();
        Run(pieces, kept);
        return kept.ToArray();
    }
}

sealed class Utf8FromUtf16(char[] text) : Way
{
    public override string Name => "utf8_from_utf16";
    public override int BlockBytes => text.Length * 2;

    public override void Run(int pieces, List<byte>? kept = null)
    {
        int start = 0;
        for (int piece = 1; piece <= pieces; piece++)
        {
            int end = piece * PieceBytes / 2;
            Utf8.FromUtf16(text.AsSpan(start, end - start), output, out int read, out int written,
                           replaceInvalidSequences: true, isFinalBlock: piece == pieces);
            start += read;
            kept?.AddRange(output.AsSpan(0, written));
        }
    }
}

sealed class DecoderEncoder(byte[] block) : Way
{
    private readonly Decoder decoder = Encoding.Unicode.GetDecoder();
    private readonly Encoder encoder = new UTF8Encoding(false).GetEncoder();
    private readonly char[] chars = new char[PieceBytes / 2 + 2];

    public override string Name => "decoder_encoder";
    public override int BlockBytes => block.Length;

    public override void Run(int pieces, List<byte>? kept = null)
    {
        for (int piece = 0; piece < pieces; piece++)
        {
            int count = decoder.GetChars(block, piece * PieceBytes, PieceBytes, chars, 0, flush: false);
            int written = encoder.GetBytes(chars, 0, count, output, 0, flush: false);
            kept?.AddRange(output.AsSpan(0, written));
        }
    }
}
