// The system clipboard as the window system serves it.
#include "service.h"

#include <utility>

namespace platform::backend {

namespace {

ClipboardService *windowSystems = nullptr;
ClipboardService *installed = nullptr;

} // namespace

ClipboardService *clipboardService()
{
    return installed ? installed : windowSystems;
}

void setWindowSystemClipboardService(ClipboardService *service)
{
    windowSystems = service;
}

ClipboardService *installClipboardService(ClipboardService *service)
{
    return std::exchange(installed, service);
}

} // namespace platform::backend
