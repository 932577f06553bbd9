#pragma once

// Brackets that must close on every exit path, normal or by exception: an action run at the
// end of a scope, a variable restored to its value, a temporary dataset state.

#include <exception>
#include <type_traits>
#include <utility>

namespace platform {

// Runs the action when the scope ends, unless released first; an action's error goes on out.
template <class Action>
class ScopeExit {
public:
    explicit ScopeExit(Action action) : fAction(std::move(action)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() noexcept(std::is_nothrow_invocable_v<Action&>) {  // NOLINT(*-exception-escape)
        if (fActive) fAction();
    }
    void Release() { fActive = false; }

private:
    Action fAction;
    bool fActive = true;
};

// Wraps an action for ScopeExit so that, while an exception leaves the scope, a failure of
// the action is dropped: the error already on its way is the one to report. On a normal exit
// the action's error propagates. `ScopeExit back(QuietOnUnwind([&] { GoBack(); }));`
template <class Action>
auto QuietOnUnwind(Action action) {
    return [action = std::move(action), pending = std::uncaught_exceptions()]() mutable {
        // The runtime is asked only when the action fails: a query runs through a dozen of
        // these brackets.
        try {
            action();
        } catch (...) {
            if (std::uncaught_exceptions() == pending) throw;
        }
    };
}

// Runs `body`, then `after` however `body` ends; while an exception from `body` is on its way,
// a failure of `after` is dropped, as QuietOnUnwind drops it. Unlike that wrapper it asks the
// runtime nothing on the normal path, for a step that runs once per record of a walk:
// `RunThenQuietOnUnwind([&] { Fetch(); }, [&] { Tell(); });`.
template <class Body, class After>
void RunThenQuietOnUnwind(Body&& body, After&& after) {
    try {
        body();
    } catch (...) {
        try {
            after();
        } catch (...) {
        }
        throw;
    }
    after();
}

// An update section of a list or collection: BeginUpdate now, EndUpdate when the scope ends
// (quietly while an error leaves it): `auto update = UpdateSection(*this);`.
template <class Target>
auto UpdateSection(Target& target) {
    target.BeginUpdate();
    return ScopeExit(QuietOnUnwind([&target] { target.EndUpdate(); }));
}

// Keeps a variable's value and puts it back when the scope ends; the two-argument form sets
// the new value for the length of the scope: `Restore busy(fBusy, true);`.
template <class T>
class Restore {
public:
    explicit Restore(T& variable) : fVariable(variable), fSaved(variable) {}
    template <class U>
    Restore(T& variable, U&& value) : fVariable(variable), fSaved(variable) {
        fVariable = std::forward<U>(value);
    }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;
    ~Restore() { fVariable = std::move(fSaved); }
    const T& Saved() const { return fSaved; }

private:
    T& fVariable;
    T fSaved;
};

// A temporary state of a dataset (calculating fields, filtering, ...): entered silently and
// left again, whatever happens in between. The dataset class grants access to its
// SetTempState/RestoreState by befriending TempState.
template <class DataSet, class State>
class TempState {
public:
    TempState(DataSet& dataSet, State state)
        : fDataSet(dataSet), fPrevious(dataSet.SetTempState(state)) {}
    TempState(const TempState&) = delete;
    TempState& operator=(const TempState&) = delete;
    ~TempState() { fDataSet.RestoreState(fPrevious); }
    State Previous() const { return fPrevious; }

private:
    DataSet& fDataSet;
    State fPrevious;
};

}  // namespace platform
