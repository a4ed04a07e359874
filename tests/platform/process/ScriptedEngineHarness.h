#pragma once

// A private directory per test, the script of the scripted engine, and waits bounded by a deadline
// (they return as soon as the condition holds; the deadline only keeps a broken test from hanging).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

namespace qv::testing {

class ScriptedEngineHarness {
public:
    ScriptedEngineHarness() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-engine-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
    }
    ~ScriptedEngineHarness() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    static std::filesystem::path program() { return QV_SCRIPTED_ENGINE; }

    // The script every child started from now on runs.
    void script(const std::string& text) {
        auto path = dir / ("script-" + std::to_string(++scripts_)); // a running child may still read the last
        std::ofstream(path) << text;
        ::setenv("QV_SCRIPTED_ENGINE_SCRIPT", path.c_str(), 1);
    }
    std::filesystem::path file(const std::string& name) const { return dir / name; }
    std::string read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void touch(const std::string& name) const { std::ofstream{file(name)}; }

    std::filesystem::path dir;

private:
    int scripts_ = 0;
};

template <class F> bool eventually(F condition, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace qv::testing
