// The answers to requests of page content: every one is refused, with the
// text that says why.
#include "core/page_requests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "core/link_click_interception.h"

namespace tandrel {
namespace {

std::string not_allowed(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

// The commands as the program must answer them, written out apart from its
// table: "<service>.<command>" a line, "#" lines and empty ones aside.
std::set<std::string> expected_commands() {
    std::ifstream file(std::filesystem::path(TANDREL_TEST_DATA_DIR) / "shell_commands.txt");
    EXPECT_TRUE(file) << "no shell_commands.txt in " << TANDREL_TEST_DATA_DIR;
    std::set<std::string> commands;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.front() != '#') commands.insert(line);
    }
    return commands;
}

TEST(PageRequests, EveryShellCommandIsNotAllowed) {
    const std::set<std::string> expected = expected_commands();
    ASSERT_FALSE(expected.empty());
    for (const std::string& name : expected) {
        EXPECT_TRUE(is_shell_command(name)) << name;
        EXPECT_EQ(refuse_page_request(name), not_allowed(name));
    }
}

// The program's table holds exactly those: a command renamed, added or
// dropped there is a change of what pages are told.
TEST(PageRequests, TheTableIsTheExpectedOne) {
    std::set<std::string> table;
    for (const ShellService& service : SHELL_SERVICES) {
        for (std::string_view command : service.commands) {
            EXPECT_TRUE(table.insert(std::string(service.name) + "." + std::string(command)).second)
                << service.name << "." << command << " twice";
        }
    }
    EXPECT_EQ(table, expected_commands());
}

// The command the link-click script sends, as the script spells it, is the
// opener's: a shell command, refused as one.
TEST(PageRequests, TheOpenersRequestIsAmongThem) {
    constexpr std::string_view call = "invoke('";
    const std::size_t start = LINK_CLICK_INTERCEPTION.find(call);
    ASSERT_NE(start, std::string_view::npos);
    const std::size_t begin = start + call.size();
    const std::size_t end = LINK_CLICK_INTERCEPTION.find('\'', begin);
    ASSERT_NE(end, std::string_view::npos);
    const std::string_view command = LINK_CLICK_INTERCEPTION.substr(begin, end - begin);
    EXPECT_EQ(command, "opener.open_address");
    EXPECT_EQ(refuse_page_request(command), not_allowed(command));
}

TEST(PageRequests, AnythingElseIsNotFound) {
    const std::string_view names[] = {
        "",
        "open_address",               // a command without its service
        "opener",                     // a service without a command
        "opener.",                    // an empty command
        ".open_address",              // an empty service
        "opener.open_address.extra",  // more after the command
        "opener.bogus",               // a service's unknown command
        "Opener.open_address",        // names are compared exactly
        "opener.open_address ",       // with a trailing space
        "opener:open_address",        // another separator
        "greet",                      // the program defines no command of its own
        "window.open_address",        // a command of another service
    };
    for (std::string_view name : names) {
        EXPECT_EQ(refuse_page_request(name), not_found(name)) << '"' << name << '"';
    }
}

TEST(PageRequests, ServicesHaveDistinctNames) {
    for (std::size_t i = 0; i < SHELL_SERVICES.size(); ++i) {
        for (std::size_t j = i + 1; j < SHELL_SERVICES.size(); ++j) {
            EXPECT_NE(SHELL_SERVICES[i].name, SHELL_SERVICES[j].name);
        }
    }
}

}  // namespace
}  // namespace tandrel
