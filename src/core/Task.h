#pragma once

// Cancellable coroutine tasks resumed only on their executor.
//
// Semantics other code relies on:
// - spawn() never runs the body inline: the first step is posted to the executor;
// - a task cancelled before it first runs still runs its body (it just sees isCancelled());
// - cancellation belongs to one spawned task: awaited sub-tasks share it, spawned tasks do not;
// - cancel() never blocks, never destroys a frame, and may be called from inside the task;
// - sleepFor() returns at once (false) when the task is or becomes cancelled;
// - several awaiters (or callbacks) may wait for one task's completion;
// - abandon() ends a task whose owner is going away: its frames are destroyed without resuming them;
// - a suspendUntil whose start throws ends with that error at once, and no Resumer resumes it afterwards.

#include "core/Executor.h"

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qv {

// The error awaiters of an abandoned task see.
struct TaskAbandoned : std::exception {
    const char* what() const noexcept override { return "task abandoned"; }
};

// Cancellation flag of one spawned task, with wakers for whatever it is suspended on.
class CancelState {
public:
    bool cancelled() const { return flag_.load(std::memory_order_acquire); }
    void cancel();
    // Registers f to run (on the cancelling thread) at cancellation; returns 0, without registering,
    // when the state is already cancelled.
    std::uint64_t onCancel(std::function<void()> f);
    void remove(std::uint64_t id);

private:
    std::atomic<bool> flag_{false};
    std::mutex mutex_;
    std::map<std::uint64_t, std::function<void()>> wakers_;
    std::uint64_t nextId_ = 1;
};

// The running context of one spawned task; owns the root coroutine frame.
class TaskContext : public std::enable_shared_from_this<TaskContext> {
public:
    TaskContext(Executor& executor) : executor(&executor), cancel(std::make_shared<CancelState>()) {}
    virtual ~TaskContext();
    TaskContext(const TaskContext&) = delete;
    TaskContext& operator=(const TaskContext&) = delete;

    Executor* executor;
    std::shared_ptr<CancelState> cancel;
    std::coroutine_handle<> frame;
    bool finished = false;
    // Set by abandon(): every later resumption is dropped.
    bool abandoned = false;
    std::vector<std::function<void()>> onFinish;

    // Called by the root frame at its final suspension: takes the result and destroys the frame.
    virtual void finishFrom(std::coroutine_handle<> root) = 0;
};

namespace detail {

inline thread_local TaskContext* current = nullptr;

inline void resumeIn(const std::shared_ptr<TaskContext>& ctx, std::coroutine_handle<> h) {
    if (ctx->abandoned) return; // h may be a destroyed frame
    TaskContext* previous = current;
    current = ctx.get();
    h.resume();
    current = previous;
}

// Resumes h on its task's executor, later.
inline void postResume(std::shared_ptr<TaskContext> ctx, std::coroutine_handle<> h) {
    Executor* ex = ctx->executor;
    ex->post([ctx = std::move(ctx), h] { resumeIn(ctx, h); });
}

inline std::shared_ptr<TaskContext> currentContext() {
    return current ? current->shared_from_this() : nullptr;
}

struct PromiseBase {
    TaskContext* ctx = nullptr;
    std::coroutine_handle<> continuation;
    std::exception_ptr error;

    std::suspend_always initial_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P> std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            PromiseBase& p = h.promise();
            if (p.continuation) return p.continuation;
            p.ctx->finishFrom(h); // destroys h; touch nothing afterwards
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
};

template <class T> struct Promise;

template <class T> using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

} // namespace detail

template <class T = void> class [[nodiscard]] Task {
public:
    using promise_type = detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    explicit Task(Handle h) : handle_(h) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~Task() {
        if (handle_) handle_.destroy();
    }

    // Awaiting a task runs it inside the awaiting task: same executor, same cancellation.
    auto operator co_await() && noexcept {
        struct Awaiter {
            Handle child;
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<> parent) noexcept {
                child.promise().ctx = detail::current;
                child.promise().continuation = parent;
                return child;
            }
            T await_resume() {
                auto& p = child.promise();
                if (p.error) std::rethrow_exception(p.error);
                if constexpr (!std::is_void_v<T>) return std::move(*p.value);
            }
        };
        return Awaiter{handle_};
    }

    Handle release() { return std::exchange(handle_, {}); }

private:
    Handle handle_;
};

namespace detail {

template <class T> struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() { return Task<T>(std::coroutine_handle<Promise>::from_promise(*this)); }
    template <class U> void return_value(U&& v) { value.emplace(std::forward<U>(v)); }
};

template <> struct Promise<void> : PromiseBase {
    Task<void> get_return_object() {
        return Task<void>(std::coroutine_handle<Promise>::from_promise(*this));
    }
    void return_void() {}
};

template <class T> class RootState final : public TaskContext {
public:
    using TaskContext::TaskContext;
    std::optional<Stored<T>> result;
    std::exception_ptr error;

    void abandon() {
        if (finished || abandoned) return;
        abandoned = true;
        error = std::make_exception_ptr(TaskAbandoned());
        if (current != this) {
            // Suspended: destroying the root destroys the awaited sub-task frames with it.
            finished = true;
            std::exchange(frame, {}).destroy();
        }
        // Running (abandoned from inside itself): it stops at its next wait; the context frees it.
        auto callbacks = std::move(onFinish);
        onFinish.clear();
        for (auto& f : callbacks) f();
    }

    void finishFrom(std::coroutine_handle<> root) override {
        auto h = std::coroutine_handle<Promise<T>>::from_address(root.address());
        auto& p = h.promise();
        error = p.error;
        if constexpr (std::is_void_v<T>)
            result.emplace();
        else if (p.value)
            result.emplace(std::move(*p.value));
        finished = true;
        frame = {};
        h.destroy();
        auto callbacks = std::move(onFinish);
        onFinish.clear();
        for (auto& f : callbacks) f();
    }
};

} // namespace detail

// A spawned task: cancel it, ask about it, or wait for it. Copies share one task.
template <class T = void> class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::RootState<T>> s) : state_(std::move(s)) {}

    explicit operator bool() const { return state_ != nullptr; }
    void cancel() const {
        if (state_) state_->cancel->cancel();
    }
    bool isCancelled() const { return state_ && state_->cancel->cancelled(); }
    // For an owner that is going away: the task never runs again and touches nothing of its owner. The
    // locals of its suspended frames are destroyed now; its awaiters resume with TaskAbandoned.
    void abandon() const {
        if (state_) state_->abandon();
    }
    bool isFinished() const { return state_ && state_->finished; }

    // Runs f on the executor once the task has finished (later, never inline).
    void onFinished(std::function<void()> f) const {
        if (!state_) return;
        if (state_->finished) {
            state_->executor->post(std::move(f));
        } else {
            Executor* ex = state_->executor;
            state_->onFinish.push_back([ex, f = std::move(f)]() mutable { ex->post(std::move(f)); });
        }
    }

    // Waits for the task from inside another task; rethrows its error.
    auto operator co_await() const {
        struct Awaiter {
            std::shared_ptr<detail::RootState<T>> state;
            bool await_ready() const noexcept { return state->finished; }
            void await_suspend(std::coroutine_handle<> h) {
                state->onFinish.push_back(
                    [ctx = detail::currentContext(), h] { detail::postResume(ctx, h); });
            }
            T await_resume() const {
                if (state->error) std::rethrow_exception(state->error);
                if constexpr (!std::is_void_v<T>) return *state->result;
            }
        };
        return Awaiter{state_};
    }

private:
    std::shared_ptr<detail::RootState<T>> state_;
};

// Starts task on executor. Its body first runs on a later turn of the loop.
template <class T> TaskHandle<T> spawn(Executor& executor, Task<T> task) {
    auto state = std::make_shared<detail::RootState<T>>(executor);
    auto h = task.release();
    h.promise().ctx = state.get();
    state->frame = h;
    executor.post([state, h] { detail::resumeIn(state, h); });
    return TaskHandle<T>(state);
}

namespace detail {
template <class F> auto taskFrom(F f) -> std::invoke_result_t<F&> { co_return co_await f(); }
} // namespace detail

// Starts a coroutine lambda. Pass the lambda itself, never the result of calling it: a called lambda's
// captures die with the temporary closure while the frame still points at them. Here the closure is
// moved into the task's frame first.
template <class F>
    requires std::is_invocable_v<F&>
auto spawn(Executor& executor, F f) {
    return spawn(executor, detail::taskFrom(std::move(f)));
}

// Inside a task: whether it has been cancelled. Outside any task: false.
inline bool isCancelled() { return detail::current && detail::current->cancel->cancelled(); }

// Inside a task: its executor.
inline Executor& currentExecutor() { return *detail::current->executor; }

// Suspends the task for delay. Returns true when the whole delay passed, false (at once) on cancellation.
struct sleepFor {
    explicit sleepFor(std::chrono::milliseconds d) : delay(d) {}
    sleepFor(const sleepFor&) = delete;
    ~sleepFor() {
        if (cancel && waker) cancel->remove(waker);
    }
    std::chrono::milliseconds delay;
    std::shared_ptr<CancelState> cancel;
    std::uint64_t waker = 0;
    Executor* executor = nullptr;
    TimerId timer = 0; // cancelled when the sleep ends early, so it wakes nothing later

    bool await_ready() const noexcept { return isCancelled(); }
    void await_suspend(std::coroutine_handle<> h) {
        auto ctx = detail::currentContext();
        cancel = ctx->cancel;
        auto fired = std::make_shared<std::atomic<bool>>(false);
        auto resume = [h, fired](const std::shared_ptr<TaskContext>& c) {
            if (!fired->exchange(true)) detail::resumeIn(c, h);
        };
        Executor* ex = ctx->executor;
        // The waker holds the task weakly: CancelState belongs to the task, so a strong hold would be a cycle.
        waker = cancel->onCancel([ex, weak = std::weak_ptr<TaskContext>(ctx), resume] {
            if (auto c = weak.lock()) ex->post([c, resume] { resume(c); });
        });
        if (waker == 0) {
            ex->post([ctx, resume] { resume(ctx); });
        } else {
            executor = ex;
            timer = ex->postAfter(delay, [ctx, resume] { resume(ctx); });
        }
    }
    bool await_resume() {
        if (cancel && waker) cancel->remove(waker);
        waker = 0;
        if (timer) executor->cancelTimer(std::exchange(timer, 0));
        return !isCancelled();
    }
};

// Lets the rest of the loop run once before continuing.
struct yieldNow {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { detail::postResume(detail::currentContext(), h); }
    void await_resume() const noexcept {}
};

// The far end of suspendUntil: deliver a value (or an error) from any thread, at most once.
// Dropping every Resumer without delivering releases the waiting task.
template <class T> class Resumer {
public:
    struct Slot {
        std::coroutine_handle<> handle;
        std::atomic<bool> done{false};
        std::optional<detail::Stored<T>> value;
        std::exception_ptr error;
    };
    Resumer(std::shared_ptr<Slot> s, std::shared_ptr<TaskContext> ctx) : slot_(std::move(s)), ctx_(std::move(ctx)) {}
    const std::shared_ptr<Slot>& slot() const { return slot_; }

    template <class... U> bool resume(U&&... v) const {
        if (slot_->done.exchange(true)) return false;
        slot_->value.emplace(std::forward<U>(v)...);
        detail::postResume(ctx_, slot_->handle);
        return true;
    }
    bool fail(std::exception_ptr e) const {
        if (slot_->done.exchange(true)) return false;
        slot_->error = std::move(e);
        detail::postResume(ctx_, slot_->handle);
        return true;
    }

private:
    std::shared_ptr<Slot> slot_;
    std::shared_ptr<TaskContext> ctx_;
};

// Suspends the task until start's Resumer delivers. Bridges callbacks from other threads into tasks.
template <class T> auto suspendUntil(std::function<void(Resumer<T>)> start) {
    struct Awaiter {
        std::function<void(Resumer<T>)> start;
        std::shared_ptr<typename Resumer<T>::Slot> slot = std::make_shared<typename Resumer<T>::Slot>();
        bool await_ready() const noexcept { return false; }
        bool await_suspend(std::coroutine_handle<> h) {
            slot->handle = h;
            try {
                start(Resumer<T>(slot, detail::currentContext()));
            } catch (...) {
                // The frame goes on at once with the error, so whatever start armed must find the slot
                // spent; a delivery that came first is already on its way and resumes the frame instead.
                if (slot->done.exchange(true)) return true;
                slot->error = std::current_exception();
                return false;
            }
            return true;
        }
        T await_resume() {
            if (slot->error) std::rethrow_exception(slot->error);
            if constexpr (!std::is_void_v<T>) return std::move(*slot->value);
        }
    };
    return Awaiter{std::move(start)};
}

} // namespace qv
