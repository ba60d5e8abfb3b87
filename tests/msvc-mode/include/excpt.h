// Stands in for Visual Studio's <excpt.h>: what a structured exception handler returns, which
// the SDK's winnt.h names in its handler types.
#pragma once

typedef enum _EXCEPTION_DISPOSITION {
    ExceptionContinueExecution,
    ExceptionContinueSearch,
    ExceptionNestedException,
    ExceptionCollidedUnwind
} EXCEPTION_DISPOSITION;
