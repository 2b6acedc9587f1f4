/*
 * Routes messages and event processing to replaceable process-wide hooks. Without a message hook
 * the text goes to standard error and the environment supplies the answer; without an events hook
 * nothing happens.
 */
#include "platform/MessageHook.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

namespace plat {
namespace {

std::mutex hookMutex;
MessageHook messageHook;
PendingEventsHook pendingEventsHook;

MessageAnswer configuredAnswer(MessageButtons buttons) {
    const char* env = std::getenv("LX_MESSAGE_ANSWER");
    const std::string_view answer = env ? env : "";
    // Only a refusal that fits the buttons counts: "no" on an OkCancel message still yields Ok, as
    // does an unset variable.
    if (buttons == MessageButtons::OkCancel && answer == "cancel")
        return MessageAnswer::Cancel;
    if (buttons == MessageButtons::YesNo)
        return answer == "no" ? MessageAnswer::No : MessageAnswer::Yes;
    return MessageAnswer::Ok;
}

} // namespace

MessageHook setMessageHook(MessageHook hook) {
    std::lock_guard lock(hookMutex);
    return std::exchange(messageHook, std::move(hook));
}

PendingEventsHook setPendingEventsHook(PendingEventsHook hook) {
    std::lock_guard lock(hookMutex);
    return std::exchange(pendingEventsHook, std::move(hook));
}

MessageAnswer consoleMessage(const std::string& caption, const std::string& text, MessageButtons buttons) {
    std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", text.c_str());
    return configuredAnswer(buttons);
}

MessageAnswer showMessage(const std::string& caption, const std::string& text, MessageButtons buttons) {
    MessageHook hook;
    {
        std::lock_guard lock(hookMutex);
        // The hook is copied under the lock and called after its release, so it may itself show a
        // message or install another hook without deadlock. A replaced hook can therefore still be
        // running.
        hook = messageHook;
    }
    return hook ? hook(caption, text, buttons) : consoleMessage(caption, text, buttons);
}

void processPendingEvents() {
    PendingEventsHook hook;
    {
        std::lock_guard lock(hookMutex);
        hook = pendingEventsHook;
    }
    if (hook)
        hook();
}

} // namespace plat
