#pragma once

// Diverting what a loaded library writes and how it ends the process: the standard output
// and error captured for a while, a FIFO whose writes reach a callback instead of the disk,
// and a library's own import of a C routine pointed at a hook.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Text.h"

namespace platform {

// While it lives, what the process writes to its standard output and error goes to a pipe
// that a thread drains; Finish (or the destructor) puts both descriptors back.
class TOutputCapture {
public:
    TOutputCapture();
    ~TOutputCapture();
    TOutputCapture(const TOutputCapture&) = delete;
    TOutputCapture& operator=(const TOutputCapture&) = delete;

    // Stops the capture and answers the text, its lines joined with CR LF.
    String Finish();

private:
    struct State;
    std::unique_ptr<State> fState;
};

// A FIFO named `fileName` in a private folder of its own: every write to it reaches the callback,
// on a thread of its own, and nothing reaches the disk. The destructor stops the thread after
// passing on what is left and removes the FIFO and its folder.
class TFifoDrain {
public:
    TFifoDrain(const std::string& fileName, std::function<void(std::string_view bytes)> onWrite);
    ~TFifoDrain();
    TFifoDrain(const TFifoDrain&) = delete;
    TFifoDrain& operator=(const TFifoDrain&) = delete;

    const std::string& Path() const;

private:
    struct State;
    std::unique_ptr<State> fState;
};

// A relocation slot of a module and what it held before a hook replaced it.
struct TImportSlot {
    void** slot;
    void* original;
    void* hook;
    uintptr_t relroStart;  // the loader's read-only pages around the slot
    uintptr_t relroEnd;
};

// Points every import of `routineName` by the module of `moduleHandle` (a dlopen handle) at
// `hook`, in its relocation slots, and answers the slots replaced (none when the module does
// not import it). RaiseLastOSError when a slot cannot be made writable.
std::vector<TImportSlot> InterceptImport(void* moduleHandle, const char* routineName, void* hook);
// Puts back what the slots held, where they still hold the hook.
void RestoreImport(const std::vector<TImportSlot>& replaced);

// A replacement for exit(3) that raises Exception with an empty message instead of ending the
// process; the caller of the library routine that tried to exit catches it.
[[noreturn]] void RaiseInsteadOfExit(int status);

}  // namespace platform
