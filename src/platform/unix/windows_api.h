#pragma once

// The part of the Windows file API that the client calls, with its meaning over Unix domain
// sockets: a named pipe \\server\pipe\NAME on this machine is the stream socket that .NET's
// cross-platform named pipes use, $TMPDIR/CoreFxPipe_NAME.

#include <cstdint>

using BOOL = int;
using DWORD = std::uint32_t;
using HANDLE = void*;
using LPVOID = void*;
using LPDWORD = DWORD*;
using LPCWSTR = const wchar_t*;
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(std::intptr_t{-1});

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD OPEN_EXISTING = 3;
// Impersonation limits for the server. A socket peer cannot impersonate the client, so these
// are accepted and need nothing more.
constexpr DWORD SECURITY_SQOS_PRESENT = 0x00100000;
constexpr DWORD SECURITY_IDENTIFICATION = 0x00010000;

constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_BAD_NETPATH = 53;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_PIPE_BUSY = 231;
constexpr DWORD ERROR_PIPE_NOT_CONNECTED = 233;

// Connects to the pipe `file_name` (\\server\pipe\NAME). Takes OPEN_EXISTING, read access with
// or without write access (a socket sends both ways), and the impersonation flags above; no
// security attributes or template.
HANDLE CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES security_attributes, DWORD creation_disposition,
                   DWORD flags_and_attributes, HANDLE template_file);

// Reads up to `bytes_to_read` bytes, blocking until some arrive, never until more do. The layer
// takes what the socket has ready in one recv() of up to 64 KiB and serves the reads from it, each
// at most the asked count and at most what it holds; the end or error it met comes once those
// bytes are gone. Fails with ERROR_BROKEN_PIPE once the server has closed its end.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read,
              LPOVERLAPPED overlapped);

// Tells without waiting how many bytes are ready to read, 0 when the next ReadFile would wait:
// what the layer holds, and what the socket held beyond a full read-ahead when it was taken. Only
// with nothing held does it ask the socket, reading ahead without waiting. Takes no buffer
// (`buffer` null, `buffer_size` 0); any of the counts may be null. Fails with ERROR_BROKEN_PIPE
// once the server has closed its end and nothing is left to read.
BOOL PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD buffer_size, LPDWORD bytes_read,
                   LPDWORD total_bytes_available, LPDWORD bytes_left_this_message);

// Closes a pipe that CreateFileW opened. Fails with ERROR_INVALID_HANDLE on any other handle, and
// on one already closed.
BOOL CloseHandle(HANDLE object);

DWORD GetLastError();
