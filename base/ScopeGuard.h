// Work that must run however a scope is left (return, exception, break): putting a setting back, closing.
#pragma once

#include <utility>

namespace pandrel {

// Runs Exit when the scope ends, unless Dismiss() was called first. Exit runs inside a destructor, also while
// an exception unwinds: it must not throw (a restore that can throw belongs in a catch of its own).
// Neither copied nor moved, so the work runs exactly once, at the end of the scope that declared it.
template <class F>
class TScopeGuard {
public:
    explicit TScopeGuard(F Exit) : FExit(std::move(Exit)) {}
    ~TScopeGuard() {
        if (FArmed) FExit();
    }
    TScopeGuard(const TScopeGuard&) = delete;
    TScopeGuard& operator=(const TScopeGuard&) = delete;

    // The scope reached the point after which the exit work is no longer wanted (a commit went through).
    void Dismiss() noexcept { FArmed = false; }

private:
    F FExit;
    bool FArmed = true;
};

// Gives Ref the value Value for the rest of the scope and puts the old value back at its end. The old value
// is moved back, which does not throw for the settings, strings and handlers it is used with.
template <class T>
class TScopedValue {
public:
    TScopedValue(T& Ref, T Value) : FRef(Ref), FSaved(std::move(Ref)) { FRef = std::move(Value); }
    ~TScopedValue() { FRef = std::move(FSaved); }
    TScopedValue(const TScopedValue&) = delete;
    TScopedValue& operator=(const TScopedValue&) = delete;

private:
    T& FRef;
    T FSaved;
};

}  // namespace pandrel
