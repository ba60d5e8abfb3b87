/*
 * Settles once which programs to run and builds the command line for starting each of them, so
 * that a launcher, where there is one, stands before server and client alike. A started server is
 * then waited for through its standard output.
 */
#include "program_under_test.h"

const Target& target() {
    // Built on the first call and kept, so a later change to the environment does not alter it.
    static const Target configured = {
        environment_or("PIPE_TEST_CLIENT", PIPE_CLIENT_PATH),
        environment_or("PIPE_TEST_SERVER", PIPE_SERVER_PATH),
        environment_or("PIPE_TEST_LAUNCHER", ""),
        environment_or("PIPE_TEST_PLATFORM", RUNNER_PLATFORM),
    };
    return configured;
}

std::vector<std::string> command(const std::string& program,
                                 const std::vector<std::string>& arguments) {
    std::vector<std::string> argv;
    if (!target().launcher.empty()) argv.push_back(target().launcher);
    argv.push_back(program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

ChildProcess start_server(const std::vector<std::string>& arguments,
                          const EnvironmentChanges& environment) {
    return start_process(command(target().server, arguments), environment);
}

ChildProcess start_client(const EnvironmentChanges& environment,
                          const std::vector<std::string>& arguments) {
    return start_process(command(target().client, arguments), environment);
}

bool wait_until_ready(const ChildProcess& server, Clock::time_point deadline) {
    std::string line;
    // Each pass asks for one byte more than is held. Anything read after the newline makes the
    // comparison below fail.
    while (line.find('\n') == std::string::npos) {
        if (!read_at_least(server.stdout_fd, line, line.size() + 1, deadline)) return false;
    }
    // A Windows server's standard output ends its lines with "\r\n".
    return line == "ready\n" || line == "ready\r\n";
}
