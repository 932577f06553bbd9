/*
 * Keeps two process-wide settings, the GUI loop and the application's exception handler, each
 * replaced by a swap that answers the old one. An exception goes to a snapshot of the handler, or
 * to standard error when none is set. The loop is a bare pointer that is not owned here.
 */
#include "platform/MessageLoop.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {

namespace {

std::atomic<IMessageLoop*> installedLoop{nullptr};

struct ExceptionHandlerSlot {
    std::mutex mutex;
    // Shared, so a handler that is still running on one thread outlives its replacement by
    // another; null means none is installed.
    std::shared_ptr<TExceptionHandler> handler;
};

ExceptionHandlerSlot& HandlerSlot() {
    static ExceptionHandlerSlot slot;
    return slot;
}

std::shared_ptr<TExceptionHandler> CurrentHandler() {
    ExceptionHandlerSlot& slot = HandlerSlot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    return slot.handler;
}

}  // namespace

IMessageLoop* MessageLoop() {
    return installedLoop.load(std::memory_order_acquire);
}

IMessageLoop* SetMessageLoop(IMessageLoop* loop) {
    return installedLoop.exchange(loop, std::memory_order_acq_rel);
}

TExceptionHandler SetApplicationExceptionHandler(TExceptionHandler handler) {
    ExceptionHandlerSlot& slot = HandlerSlot();
    std::shared_ptr<TExceptionHandler> replacement;
    // An empty function is stored as a null pointer, so HasApplicationExceptionHandler needs to
    // test only the pointer.
    if (handler) replacement = std::make_shared<TExceptionHandler>(std::move(handler));
    std::lock_guard<std::mutex> lock(slot.mutex);
    std::shared_ptr<TExceptionHandler> previous = std::exchange(slot.handler, replacement);
    return previous ? *previous : TExceptionHandler();
}

bool HasApplicationExceptionHandler() {
    return CurrentHandler() != nullptr;
}

void HandleApplicationException(TObject* sender, const std::exception& error) {
    // Called outside the lock: the handler may replace itself.
    if (std::shared_ptr<TExceptionHandler> handler = CurrentHandler()) {
        (*handler)(sender, error);
        return;
    }
    ShowException(error);
}

void ShowException(const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    std::fflush(stderr);
}

}  // namespace platform
