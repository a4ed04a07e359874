#pragma once

// This process's children and their states from /proc ('T' stopped, 'Z' ended but not yet reaped), with
// the short name (comm) of each.

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace qv::testing {

struct ChildState {
    char state = '?';
    std::string name;
};

inline std::map<pid_t, ChildState> childProcesses() {
    std::map<pid_t, ChildState> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) continue;
        std::istringstream rest(line.substr(close + 2));
        ChildState child;
        pid_t parent = 0;
        rest >> child.state >> parent;
        child.name = line.substr(open + 1, close - open - 1);
        if (parent == ::getpid()) found[static_cast<pid_t>(std::stoi(pid))] = child;
    }
    return found;
}

} // namespace qv::testing
