#pragma once

#include <windows.h>

#include <string_view>

#include "base/result.h"

namespace base {

// "context: <system message>" for a Win32 error code, which the error carries (Error::code). Call LastError() on the line right after
// the failing call, before anything else can overwrite GetLastError().
Error ErrorFromCode(DWORD code, std::string_view context);
inline Error LastError(std::string_view context) { return ErrorFromCode(::GetLastError(), context); }

}  // namespace base
