// A small Windows program around single parts of the Win32 shell, for the
// tests under Wine:
//   probe guard <identifier> [arguments...]
//       starts the single-instance guard of <identifier>: a later launch
//       forwards its command line and ends with status 0; a first copy
//       prints "first" and ends with status 3.
//   probe icon <width> <height> <file>
//       writes the default window icon at that size, as "<w> <h>\n" and the
//       RGBA bytes, to <file>.
//   probe data-folder <identifier>
//       prints the per-user data folder (created when missing).
//   probe open <address>
//       hands <address> to the system opener; prints "opened" or the error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/win32/native.h"

using namespace tandrel::shell;

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    const std::wstring mode = argv[1];
    const std::string first = to_utf8(argv[2]);
    if (mode == L"guard") {
        const Status status = start_single_instance_guard(first, nullptr);
        if (!status) {
            std::fprintf(stderr, "%s\n", status.error().text.c_str());
            return 1;
        }
        std::printf("first\n");
        return 3;
    }
    if (mode == L"icon" && argc == 5) {
        const auto image =
            load_default_window_icon(GetModuleHandleW(nullptr), _wtoi(argv[2]), _wtoi(argv[3]));
        if (!image) {
            std::fprintf(stderr, "%s\n", image.error().text.c_str());
            return 1;
        }
        FILE* out = _wfopen(argv[4], L"wb");
        if (out == nullptr) return 1;
        std::fprintf(out, "%d %d\n", image->width, image->height);
        std::fwrite(image->pixels.data(), 1, image->pixels.size(), out);
        return std::fclose(out) == 0 ? 0 : 1;
    }
    if (mode == L"data-folder") {
        const auto folder = ensure_user_data_folder(first);
        if (!folder) {
            std::fprintf(stderr, "%s\n", folder.error().text.c_str());
            return 1;
        }
        std::printf("%s\n", to_utf8(*folder).c_str());
        return 0;
    }
    if (mode == L"open") {
        const Status status = open_address(std::make_shared<Application>(nullptr, nullptr), first);
        std::printf("%s\n", status ? "opened" : status.error().text.c_str());
        return status ? 0 : 1;
    }
    return 2;
}
