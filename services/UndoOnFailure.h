#pragma once
// Runs an undo step when a scope is left before it was marked done: the half-built state of a
// failed configuration is taken back on every way out, a throw included.
#include <utility>

namespace lx {

template <typename Undo> class UndoOnFailure {
public:
    explicit UndoOnFailure(Undo undo) : undo_(std::move(undo)) {}
    ~UndoOnFailure() {
        if (!done_)
            undo_();
    }
    UndoOnFailure(const UndoOnFailure&) = delete;
    UndoOnFailure& operator=(const UndoOnFailure&) = delete;
    void vDone() { done_ = true; }

private:
    Undo undo_;
    bool done_ = false;
};

} // namespace lx
