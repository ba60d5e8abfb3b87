#include <algorithm>
#include <string>

#include "last_error.h"
#include "pipe_endpoint.h"
#include "wide_text.h"
#include "windows_api.h"
// After windows.h, whose types it uses.
#include <winternl.h>

namespace {

HANDLE pipe = INVALID_HANDLE_VALUE;
std::string error_text;

bool fail(const std::string& what) {
    const std::string reason = last_error_reason();
    error_text = what + ": " + reason;
    return false;
}

// Wine resolves \\127.0.0.1\pipe\NAME to the NT name \??\UNC\127.0.0.1\pipe\NAME, which nothing
// provides there: Windows has \??\UNC as a link to its network redirector, Wine has no \??\UNC at
// all. Where it is missing, the server supplies \??\UNC\127.0.0.1\pipe as a link to the local
// pipes. The objects are made permanent, so that they outlast this process: they last as long as
// Wine runs in the prefix (its wineserver), and serve every server's pipes there.
namespace loopback_link {

using NtOpenSymbolicLinkObjectCall = NTSTATUS(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*);
using NtCreateDirectoryObjectCall = NTSTATUS(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*);
using NtCreateSymbolicLinkObjectCall = NTSTATUS(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*,
                                                        UNICODE_STRING*);
using RtlNtStatusToDosErrorCall = ULONG(NTAPI*)(NTSTATUS);

constexpr bool succeeded(NTSTATUS status) { return status >= 0; }

// Access rights of the object manager (wdm.h), which user-mode headers lack.
constexpr ACCESS_MASK symbolic_link_query = 0x0001;
constexpr ACCESS_MASK directory_traverse_and_create = 0x0002 | 0x0004 | 0x0008;

template <typename Call>
Call ntdll_function(const char* name) {
    // The detour through void(*)() says the type is known to differ from FARPROC's.
    return reinterpret_cast<Call>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

UNICODE_STRING counted(std::wstring_view text) {
    UNICODE_STRING result;
    result.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    result.MaximumLength = result.Length;
    result.Buffer = const_cast<wchar_t*>(text.data());
    return result;
}

struct ObjectName {
    UNICODE_STRING text;
    OBJECT_ATTRIBUTES attributes;

    ObjectName(std::wstring_view name, ULONG flags) : text(counted(name)), attributes() {
        attributes.Length = sizeof attributes;
        attributes.ObjectName = &text;
        attributes.Attributes = OBJ_CASE_INSENSITIVE | flags;
    }
};

bool fail_with_status(const char* what, NTSTATUS status) {
    const auto to_dos_error = ntdll_function<RtlNtStatusToDosErrorCall>("RtlNtStatusToDosError");
    SetLastError(to_dos_error(status));
    return fail(what);
}

// Whether the symbolic link `name` exists.
bool link_exists(std::wstring_view name) {
    const auto open_link = ntdll_function<NtOpenSymbolicLinkObjectCall>("NtOpenSymbolicLinkObject");
    HANDLE link = nullptr;
    ObjectName link_name(name, 0);
    if (!succeeded(open_link(&link, symbolic_link_query, &link_name.attributes))) return false;
    CloseHandle(link);
    return true;
}

// Opens the permanent directory `name` (`what` in an error), making it where it is missing.
bool make_directory(std::wstring_view name, const char* what) {
    const auto create_directory =
        ntdll_function<NtCreateDirectoryObjectCall>("NtCreateDirectoryObject");
    HANDLE directory = nullptr;
    ObjectName directory_name(name, OBJ_OPENIF | OBJ_PERMANENT);
    const NTSTATUS status =
        create_directory(&directory, directory_traverse_and_create, &directory_name.attributes);
    if (!succeeded(status)) return fail_with_status(what, status);
    CloseHandle(directory);
    return true;
}

bool supply_where_missing() {
    if (link_exists(L"\\??\\UNC")) return true;  // the system routes UNC names itself
    if (!make_directory(L"\\??\\UNC", "\\??\\UNC") ||
        !make_directory(L"\\??\\UNC\\127.0.0.1", "\\??\\UNC\\127.0.0.1")) {
        return false;
    }
    // Another server may have made the link already.
    constexpr std::wstring_view link_path = L"\\??\\UNC\\127.0.0.1\\pipe";
    if (link_exists(link_path)) return true;
    const auto create_link =
        ntdll_function<NtCreateSymbolicLinkObjectCall>("NtCreateSymbolicLinkObject");
    HANDLE link = nullptr;
    ObjectName link_name(link_path, OBJ_PERMANENT);
    UNICODE_STRING target = counted(L"\\Device\\NamedPipe");
    const NTSTATUS status = create_link(&link, symbolic_link_query, &link_name.attributes, &target);
    if (!succeeded(status)) return fail_with_status("\\??\\UNC\\127.0.0.1\\pipe", status);
    CloseHandle(link);
    return true;
}

}  // namespace loopback_link

}  // namespace

bool supply_loopback_link() { return loopback_link::supply_where_missing(); }

bool create_pipe(const std::string& name, const PipeOptions& options) {
    if (!supply_loopback_link()) return false;

    const DWORD pipe_type = options.message_mode ? PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE
                                                 : PIPE_TYPE_BYTE | PIPE_READMODE_BYTE;
    constexpr DWORD buffer_size = 1 << 16;
    const std::wstring path = L"\\\\.\\pipe\\" + wide_from_utf8(name);
    const DWORD direction = options.send_only ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_DUPLEX;
    // A DACL without entries grants no one anything; the creator's own handle is not checked.
    ACL no_entries;
    SECURITY_DESCRIPTOR deny_all;
    SECURITY_ATTRIBUTES deny_all_attributes = {sizeof deny_all_attributes, &deny_all, FALSE};
    if (options.deny_all &&
        (!InitializeAcl(&no_entries, sizeof no_entries, ACL_REVISION) ||
         !InitializeSecurityDescriptor(&deny_all, SECURITY_DESCRIPTOR_REVISION) ||
         !SetSecurityDescriptorDacl(&deny_all, TRUE, &no_entries, FALSE))) {
        return fail("security descriptor");
    }
    // One instance, and the first: a pipe of that name that another server holds is an error.
    pipe = CreateNamedPipeW(path.c_str(), direction | FILE_FLAG_FIRST_PIPE_INSTANCE,
                            pipe_type | PIPE_WAIT, 1, buffer_size, buffer_size, 0,
                            options.deny_all ? &deny_all_attributes : nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return fail("\\\\.\\pipe\\" + name);
    return true;
}

bool accept_client() {
    // A client that came between the creation and this call is already connected.
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
        return fail("ConnectNamedPipe");
    }
    return true;
}

bool write_to_client(std::span<const unsigned char> bytes) {
    // A blocking write takes all of the bytes, so a message-mode pipe gets each as one message.
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
            return fail("WriteFile");
        }
        bytes = bytes.subspan(written);
    }
    return true;
}

void wait_until_client_has_read() {
    // On a pipe, flushing waits until the client has read all that was written.
    FlushFileBuffers(pipe);
}

bool close_client(bool disconnect) {
    if (disconnect) {
        // Disconnecting drops what the client has not read yet.
        FlushFileBuffers(pipe);
        if (!DisconnectNamedPipe(pipe)) return fail("DisconnectNamedPipe");
    }
    if (!CloseHandle(pipe)) return fail("CloseHandle");
    return true;
}

bool read_standard_input(std::span<unsigned char> buffer, std::size_t& bytes_read) {
    DWORD got = 0;
    const auto size = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1 << 30));
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer.data(), size, &got, nullptr)) {
        // The writer of a pipe closing its end is the end of the input.
        if (GetLastError() == ERROR_BROKEN_PIPE) {
            bytes_read = 0;
            return true;
        }
        return fail("standard input");
    }
    bytes_read = got;
    return true;
}

std::string endpoint_error() { return error_text; }
