#pragma once

#include <string>
#include <string_view>

#include "windows_api.h"

// Records the outcome of a failed call for GetLastError() and last_error_reason().
void set_last_error(DWORD code, std::string reason);

// Records a failure that the system gave as `errno_value`, under the nearest Windows code. The
// reason is the system's own text, after "`context`: " when a context is given.
void set_last_error_from_errno(int errno_value, std::string_view context = {});
