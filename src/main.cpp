#include <array>
#include <string>
#include <string_view>

#include "console.h"
#include "decoder/receive_decoder.h"
#include "last_error.h"
#include "utf8.h"
#include "windows_api.h"

namespace {

// Opens the pipe for reading and writing, as a pipe client does. A pipe that only sends refuses
// a client that asks to write, so that refusal alone gets one more open, for reading only: every
// other server sees the open it always saw. Never waits for a busy pipe.
HANDLE open_pipe(LPCWSTR path) {
    constexpr DWORD identify_only = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
    const HANDLE pipe = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    identify_only, nullptr);
    if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) return pipe;
    return CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, identify_only, nullptr);
}

}  // namespace

int main() {
    constexpr wchar_t pipe_path[] = L"\\\\127.0.0.1\\pipe\\felvarin8";
    constexpr std::string_view connecting_label = "Connecting to ";
    constexpr std::string_view message_label = "Received message: ";
    constexpr DWORD max_read_bytes = 512;
    // The text of successive reads gathers while more is ready to read and goes out before the
    // client would wait, or once this much has gathered: one console write serves many reads.
    constexpr std::size_t output_batch_bytes = 64 * 1024;

    // Twice a read: reads land at its start and take at most max_read_bytes, so its second half
    // is never written and stays zero, and the text of every read ends in a zero unit at the
    // latest after its 256 units. The decoder itself takes only the bytes_read of each read.
    std::array<unsigned char, 2 * max_read_bytes> receive_buffer{};
    DWORD bytes_read = 0;
    const std::string pipe_path_text = utf8_from_wide(pipe_path);

    if (!write_output_line(std::string(connecting_label) + pipe_path_text)) return 1;

    const HANDLE pipe = open_pipe(pipe_path);
    if (pipe == INVALID_HANDLE_VALUE) {
        report_error("cannot connect to " + pipe_path_text, last_error_reason());
        return 1;
    }

    ReceiveDecoder decoder{message_label};
    set_message_label(message_label);
    // The gathered text goes out before one more read's could take it past the batch, so that a
    // write never outgrows the pipe or console buffer it fills (64 KiB for a Linux pipe).
    constexpr std::size_t read_text_capacity =
        console_text_capacity(max_read_bytes, message_label.size());
    std::array<char, output_batch_bytes> console_text;
    std::size_t gathered = 0;
    while (ReadFile(pipe, receive_buffer.data(), max_read_bytes, &bytes_read, nullptr)) {
        gathered += decode_received(decoder, {receive_buffer.data(), bytes_read},
                                    console_text.data() + gathered);
        // A read shorter than asked took all there was, so the next would wait without a peek to
        // tell. A failed peek counts as a wait: the next read tells what is wrong.
        DWORD bytes_ready = 0;
        const bool next_read_may_wait =
            bytes_read < max_read_bytes ||
            !PeekNamedPipe(pipe, nullptr, 0, nullptr, &bytes_ready, nullptr) || bytes_ready == 0;
        if (next_read_may_wait || gathered > output_batch_bytes - read_text_capacity) {
            if (!write_output({console_text.data(), gathered})) return 1;
            gathered = 0;
        }
    }
    const DWORD read_error = GetLastError();
    const std::string read_error_reason = last_error_reason();

    gathered += finish_received(decoder, console_text.data() + gathered);
    if (!write_output({console_text.data(), gathered})) return 1;
    // The server closing its end, or disconnecting its instance, is the normal end of the run.
    if (read_error != ERROR_BROKEN_PIPE && read_error != ERROR_PIPE_NOT_CONNECTED) {
        report_error("cannot read from " + pipe_path_text, read_error_reason);
        return 1;
    }
    return 0;
}
