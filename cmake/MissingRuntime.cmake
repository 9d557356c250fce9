# The words that tell the user no WebView2 runtime was found, in one place:
# the program's task dialog shows them with the download page as a link, the
# installer shows them with the address as plain text. Including this module
# writes them as wide-string constants to
# <build>/generated/shell/win32/missing_runtime.h for the program.
include_guard(GLOBAL)

set(TANDREL_MISSING_RUNTIME_TITLE "Error")
set(TANDREL_MISSING_RUNTIME_BEFORE_LINK
    "Could not find the WebView2 Runtime. Make sure it is installed, or download it from ")
set(TANDREL_WEBVIEW2_DOWNLOAD_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/")
set(TANDREL_MISSING_RUNTIME_AFTER_LINK
    ". The runtime may be installed for another user account, but not for this one.")
# The whole text with the address written out, as the installer shows it.
set(TANDREL_MISSING_RUNTIME_PLAIN
    "${TANDREL_MISSING_RUNTIME_BEFORE_LINK}${TANDREL_WEBVIEW2_DOWNLOAD_PAGE}${TANDREL_MISSING_RUNTIME_AFTER_LINK}")

file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/shell/win32/missing_runtime.h" CONTENT [[
// Generated from cmake/MissingRuntime.cmake: the missing-runtime dialog's
// words, which the installers show too.
#pragma once

namespace tandrel::shell::missing_runtime {

inline constexpr wchar_t TITLE[] = L"@TANDREL_MISSING_RUNTIME_TITLE@";
// The text is BEFORE_LINK, the download page as a link, AFTER_LINK.
inline constexpr wchar_t BEFORE_LINK[] =
    L"@TANDREL_MISSING_RUNTIME_BEFORE_LINK@";
inline constexpr wchar_t DOWNLOAD_PAGE[] =
    L"@TANDREL_WEBVIEW2_DOWNLOAD_PAGE@";
inline constexpr wchar_t AFTER_LINK[] =
    L"@TANDREL_MISSING_RUNTIME_AFTER_LINK@";

}  // namespace tandrel::shell::missing_runtime
]] @ONLY)
