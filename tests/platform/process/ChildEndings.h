#pragma once

// How this process's children ended, as the kernel tells the parent with SIGCHLD whoever reaps them: by
// which signal, or with which exit status. Install before the children start (again changes nothing); a
// handler found in place is still called. Two children that end at the very same moment may be told as
// one.

#include <sys/types.h>

#include <array>
#include <atomic>
#include <csignal>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>

namespace qv::testing {

struct ChildEnding {
    bool signalled = false; // ended by the signal `value`; otherwise exited with status `value`
    int value = 0;
    bool operator==(const ChildEnding&) const = default;
};

inline void PrintTo(const ChildEnding& e, std::ostream* os) {
    *os << (e.signalled ? "signal " : "exit status ") << e.value;
}

class ChildEndings {
public:
    static void install() {
        // A second install would find its own handler in place and chain to itself.
        static std::once_flag once;
        std::call_once(once, [] {
            struct sigaction action {};
            action.sa_sigaction = &ChildEndings::record;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
            ::sigaction(SIGCHLD, &action, &previous());
        });
    }

    // The last ending told for pid.
    static std::optional<ChildEnding> of(pid_t pid) {
        const unsigned count = told().load();
        for (unsigned i = count; i-- > 0 && count - i <= kSlots;) {
            const Slot& s = table()[i % kSlots];
            if (s.pid.load() == pid) return ChildEnding{s.signalled.load(), s.value.load()};
        }
        return std::nullopt;
    }

    // The last ending told for each child.
    static std::map<pid_t, ChildEnding> all() {
        std::map<pid_t, ChildEnding> found;
        const unsigned count = told().load();
        for (unsigned i = count > kSlots ? count - kSlots : 0; i < count; ++i) {
            const Slot& s = table()[i % kSlots];
            if (const pid_t pid = s.pid.load()) found[pid] = ChildEnding{s.signalled.load(), s.value.load()};
        }
        return found;
    }

private:
    static constexpr unsigned kSlots = 64;
    struct Slot {
        std::atomic<pid_t> pid{0};
        std::atomic<bool> signalled{false};
        std::atomic<int> value{0};
    };

    static std::array<Slot, kSlots>& table() {
        static std::array<Slot, kSlots> s;
        return s;
    }
    static std::atomic<unsigned>& told() {
        static std::atomic<unsigned> n{0};
        return n;
    }
    static struct sigaction& previous() {
        static struct sigaction p {};
        return p;
    }

    static void record(int signum, siginfo_t* info, void* context) {
        if (info->si_code == CLD_EXITED || info->si_code == CLD_KILLED || info->si_code == CLD_DUMPED) {
            // Another thread may be telling another child's end at the same time: each takes its own slot.
            Slot& s = table()[told().fetch_add(1) % kSlots];
            s.pid.store(0);
            s.signalled.store(info->si_code != CLD_EXITED);
            s.value.store(info->si_status);
            s.pid.store(info->si_pid);
        }
        const struct sigaction& p = previous();
        if (p.sa_flags & SA_SIGINFO) {
            if (p.sa_sigaction) p.sa_sigaction(signum, info, context);
        } else if (p.sa_handler != SIG_DFL && p.sa_handler != SIG_IGN) {
            p.sa_handler(signum);
        }
    }
};

} // namespace qv::testing
