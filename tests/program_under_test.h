#pragma once

// The programs under test, and how the runners start them and wait for the server. The programs
// may come from the environment, so that the same tests run against other servers and through a
// program that runs them (Wine, or qemu for another CPU): PIPE_TEST_CLIENT and PIPE_TEST_SERVER
// (the built pipe-client and pipe-server by default), PIPE_TEST_LAUNCHER (the program that runs
// them, empty for none) and PIPE_TEST_PLATFORM (unix or windows: what the programs are, by
// default what the runner is).

#include <string>
#include <vector>

#include "child_process.h"

struct Target {
    std::string client;
    std::string server;
    std::string launcher;
    std::string platform;
};

const Target& target();

// `program` with `arguments`, behind the launcher where there is one.
std::vector<std::string> command(const std::string& program,
                                 const std::vector<std::string>& arguments = {});

ChildProcess start_server(const std::vector<std::string>& arguments,
                          const EnvironmentChanges& environment);
ChildProcess start_client(const EnvironmentChanges& environment,
                          const std::vector<std::string>& arguments = {});

// Waits for the server's first line, "ready" once a client can connect. False when the server
// ends, says something else, or the deadline passes first.
bool wait_until_ready(const ChildProcess& server, Clock::time_point deadline);
