#pragma once
// A look at a mount point or a device that does not answer for the paths
// named, as a look into a FUSE mount whose daemon is stuck: it waits until
// released, or for ever. The others are answered by `otherwise`.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace pondrake::test {

class StuckLook {
public:
    using Look = std::function<bool(const std::string&)>;

    StuckLook(std::set<std::string> stuck, Look otherwise) : state_(std::make_shared<State>()) {
        state_->stuck = std::move(stuck);
        state_->otherwise = std::move(otherwise);
    }

    // The look to hand over; it keeps what it waits on, so a look left
    // waiting outlives this object.
    Look AsLook() const {
        return [state = state_](const std::string& path) {
            if (!state->stuck.count(path)) return state->otherwise(path);
            std::unique_lock lock(state->mutex);
            ++state->waiting;
            state->changed.wait(lock, [&] { return state->released; });
            --state->waiting;
            return false;
        };
    }

    // How many looks are waiting now.
    int Waiting() const {
        const std::lock_guard lock(state_->mutex);
        return state_->waiting;
    }

    // Lets every look waiting, and any to come, answer "nothing there".
    void Release() {
        const std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::set<std::string> stuck;
        Look otherwise;
        std::mutex mutex;
        std::condition_variable changed;
        int waiting = 0;
        bool released = false;
    };
    std::shared_ptr<State> state_;
};

}  // namespace pondrake::test
