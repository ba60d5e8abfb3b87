#pragma once

// The server end of one named pipe connection, as each platform provides it.
// Every call that can fail returns false and leaves the reason in endpoint_error().

#include <cstddef>
#include <span>
#include <string>

struct PipeOptions {
    bool message_mode = false;  // Windows only: the pipe carries messages, not a byte stream
    bool send_only = false;     // Windows: the pipe refuses a client that asks to write
    bool deny_all = false;      // no user may open the pipe (on Unix, root still may)
};

// Where the system lacks the route from \\127.0.0.1\pipe\NAME to the local pipe NAME (Wine),
// supplies it as a link that lasts as long as the system runs (Wine: its wineserver). Windows only.
bool supply_loopback_link();

// Creates the pipe `name`, ready for a client to connect, with the loopback link.
bool create_pipe(const std::string& name, const PipeOptions& options);

// Waits for one client and takes its connection; no other client can connect after it.
bool accept_client();

// Writes all of `bytes` to the client.
bool write_to_client(std::span<const unsigned char> bytes);

// Waits until the client has read everything written so far, where the platform can tell.
void wait_until_client_has_read();

// Ends the connection, or the pipe when it took no client: Windows disconnects the pipe instance
// when `disconnect` is set and closes it; elsewhere the socket is closed.
bool close_client(bool disconnect);

// Reads standard input into `buffer`; 0 at its end. Returns false on failure.
bool read_standard_input(std::span<unsigned char> buffer, std::size_t& bytes_read);

std::string endpoint_error();
