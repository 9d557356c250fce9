// Prints every command of the shell's services, one "<service>.<command>" a
// line, from the program's own table: the end-to-end test of page requests
// asks for each of them from pages.
#include <iostream>

#include "core/page_requests.h"

int main() {
    for (const tandrel::ShellService& service : tandrel::SHELL_SERVICES) {
        for (std::string_view command : service.commands) {
            std::cout << service.name << '.' << command << '\n';
        }
    }
    return std::cout.good() ? 0 : 1;
}
