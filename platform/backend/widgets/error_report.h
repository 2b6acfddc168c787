#pragma once

#include "waiting.h"

#include "platform/runtime_error.h"

#include <functional>
#include <new>
#include <utility>

namespace platform {

// Shows a run-time error to the user. The default reporter opens a modal
// message box over the active window; tests may install their own.
void reportError(const RuntimeError &error);

using ErrorReporter = std::function<void(const RuntimeError &)>;
// Installs `reporter` (an empty one restores the message box) and returns
// the one it replaces.
ErrorReporter setErrorReporter(ErrorReporter reporter);

enum class DispatchResult { Completed, Failed, Abandoned };

// Runs one event handler. A handler traps no errors: whatever it raises
// stops it at the failing step, is reported here, and the window goes on.
// A handler that was waiting for another program when the user moved on
// ends there, with nothing to report.
template <typename Handler>
DispatchResult dispatch(Handler &&handler)
{
    try {
        std::forward<Handler>(handler)();
        return DispatchResult::Completed;
    } catch (const Abandoned &) {
        return DispatchResult::Abandoned;
    } catch (const RuntimeError &error) {
        reportError(error);
    } catch (const std::bad_alloc &) {
        reportError(RuntimeError(QStringLiteral("内存不足，操作未能完成。")));
    } catch (const std::exception &error) {
        reportError(RuntimeError(QStringLiteral("发生内部错误，操作未能完成。"),
                                 QString::fromLocal8Bit(error.what())));
    }
    return DispatchResult::Failed;
}

} // namespace platform
