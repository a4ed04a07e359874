// A stand-in child for process and engine-driver tests. It takes no arguments, like the engine; the
// script comes from the file named by QV_SCRIPTED_ENGINE_SCRIPT, one command per line:
//   out TEXT        write TEXT and a line feed       part TEXT     write TEXT alone
//   flood N         write N bytes of 'x'             sleep MS      sleep
//   config FILE     read one line from stdin into FILE
//   frames N FILE   read N protocol frames from stdin, append their bytes to FILE
//   facts FILE      write what the child sees: argument count, error output, SIGPIPE, descriptors
//   env FILE        write the environment, one variable a line
//   wait FILE       wait until FILE exists           touch FILE    create FILE
//   drain           read stdin to its end            stall         wait for a signal, reading nothing
//   exit CODE       exit at once with CODE
// Writes to stdout are unbuffered. The script's end exits with status 0.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

bool readExact(void* buffer, std::size_t size) {
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        ssize_t n = ::read(STDIN_FILENO, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void writeAll(const std::string& text) {
    const char* p = text.data();
    std::size_t size = text.size();
    while (size > 0) {
        ssize_t n = ::write(STDOUT_FILENO, p, size);
        if (n <= 0) std::exit(3);
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::uint32_t u32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::string facts(int argc, const std::string& ownDir) {
    std::ostringstream out;
    out << "argc " << argc << "\n";
    char target[256] = {};
    ssize_t n = ::readlink("/proc/self/fd/2", target, sizeof target - 1);
    out << "stderr " << (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?") << "\n";
    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    out << "sigpipe " << (current.sa_handler == SIG_DFL ? "default" : "changed") << "\n";
    // Descriptors beyond the standard three that the child did not open itself (its script and facts
    // files are regular files): pipes, sockets and devices it inherited.
    auto kind = [](int fd) {
        char where[256] = {};
        ssize_t k = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), where, sizeof where - 1);
        std::string target = k > 0 ? std::string(where, static_cast<std::size_t>(k)) : "?";
        return target.rfind("pipe:", 0) == 0 ? std::string("pipe") : target;
    };
    out << "stdin " << kind(0) << "\nstdout " << kind(1) << "\ninherited";
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        int own = ::dirfd(dir);
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            int fd = std::atoi(e->d_name);
            std::string target = kind(fd);
            if (fd > 2 && fd != own && target.rfind(ownDir, 0) != 0) out << " " << fd << "=" << target;
        }
        ::closedir(dir);
    }
    out << "\n";
    return out.str();
}

} // namespace

int main(int argc, char**) {
    const char* scriptPath = std::getenv("QV_SCRIPTED_ENGINE_SCRIPT");
    if (!scriptPath) return 2;
    std::ifstream script(scriptPath);
    std::string line;
    while (std::getline(script, line)) {
        std::string command = line.substr(0, line.find(' '));
        std::string rest = line.size() > command.size() ? line.substr(command.size() + 1) : "";
        if (command == "out") {
            writeAll(rest + "\n");
        } else if (command == "part") {
            writeAll(rest);
        } else if (command == "flood") {
            writeAll(std::string(std::stoul(rest), 'x'));
        } else if (command == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(rest)));
        } else if (command == "config") {
            std::string config;
            char c;
            while (readExact(&c, 1) && c != '\n') config += c;
            std::ofstream(rest) << config << "\n";
        } else if (command == "frames") {
            std::istringstream args(rest);
            int count = 0;
            std::string file;
            args >> count >> file;
            std::ofstream sink(file, std::ios::binary | std::ios::app);
            for (int i = 0; i < count; ++i) {
                unsigned char header[20];
                if (!readExact(header, sizeof header)) return 4;
                std::vector<char> samples(std::size_t(u32(header + 8)) * u32(header + 4) * 4);
                if (!readExact(samples.data(), samples.size())) return 4;
                sink.write(reinterpret_cast<char*>(header), sizeof header);
                sink.write(samples.data(), static_cast<std::streamsize>(samples.size()));
                sink.flush();
            }
        } else if (command == "facts") {
            std::ofstream(rest) << facts(argc, std::string(scriptPath).substr(0, std::string(scriptPath).rfind('/') + 1));
        } else if (command == "env") {
            std::ofstream env(rest);
            for (char** v = environ; *v; ++v) env << *v << "\n";
        } else if (command == "wait") {
            for (int i = 0; i < 6000 && ::access(rest.c_str(), F_OK) != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else if (command == "touch") {
            std::ofstream{rest};
        } else if (command == "drain") {
            char buffer[4096];
            while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
            }
        } else if (command == "stall") {
            for (;;) ::pause();
        } else if (command == "exit") {
            std::_Exit(std::stoi(rest));
        }
    }
    return 0;
}
