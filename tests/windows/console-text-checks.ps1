# Dot-sourced: defines $ConsoleTextChecks, the texts that check-real-console.ps1 has pipe-server
# send and what must show of each. Each check's Test takes the text the client showed, after its
# connecting line (on a console, the screen buffer's rows one after another, the rest of each
# line blank), and returns what is wrong with it, or nothing. scripts/stages/test-powershell runs the
# same checks on the Linux client's output for the same server arguments.

$MessageLabel = 'Received message: '

$ConsoleTextChecks = @(
    [pscustomobject]@{
        What            = 'text outside ASCII shown as characters'
        ServerArguments = @('Gr\u00fc\u00dfe,\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1\0')
        Test            = {
            param([string]$Shown)
            $expected = $MessageLabel + "Gr$([char]0xFC)$([char]0xDF)e," +
                (-join ([char[]](0x39A, 0x3B1, 0x3BB, 0x3B7, 0x3BC, 0x3AD, 0x3C1, 0x3B1)))
            if (-not $Shown.Contains($expected)) { "it showed: $Shown" }
        }
    }
    # 87,000 units in one server write. The client reads at most 512 bytes at a time and shows
    # each read behind a label of its own, so the burst arrives in pieces; with the labels taken
    # out it must be whole and in order. On a console the client's writes of up to 64 KiB of text
    # each go in several pieces.
    [pscustomobject]@{
        What            = 'a burst of 87,000 units whole and in order'
        ServerArguments = @('--repeat', '3000', '\u00e90123456789\u03b1abcdefghijklmnopq')
        Test            = {
            param([string]$Shown)
            $burst = "$([char]0xE9)0123456789$([char]0x3B1)abcdefghijklmnopq" * 3000
            $pieces = $Shown -csplit [regex]::Escape($MessageLabel) | Select-Object -Skip 1
            $text = (-join $pieces).TrimEnd()
            $fewestReads = [math]::Ceiling($burst.Length * 2 / 512)
            if ($text -cne $burst) {
                "with the labels taken out it is not the burst as sent ($($text.Length) of $($burst.Length) units)"
            } elseif ($pieces.Count -lt $fewestReads) {
                "$($pieces.Count) labels showed, fewer than its $fewestReads reads"
            }
        }
    }
)
