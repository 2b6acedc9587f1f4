#pragma once
// Message boxes and "process pending messages" as hooks: the console default prints and answers
// with a configured default, Qt programs install real dialogs, tests install scripted answers.
#include <functional>
#include <string>

namespace plat {

enum class MessageButtons { Ok, OkCancel, YesNo };
enum class MessageAnswer { Ok, Cancel, Yes, No };

using MessageHook =
    std::function<MessageAnswer(const std::string& caption, const std::string& text, MessageButtons buttons)>;
using PendingEventsHook = std::function<void()>;

// Installs a hook and returns the previous one; an empty hook restores the console default.
MessageHook setMessageHook(MessageHook hook);
PendingEventsHook setPendingEventsHook(PendingEventsHook hook);

MessageAnswer showMessage(const std::string& caption, const std::string& text,
                          MessageButtons buttons = MessageButtons::Ok);
void processPendingEvents();

// The console default: the text on standard error, answered with LX_MESSAGE_ANSWER
// ("ok", "cancel", "yes" or "no"); without it the affirmative answer of the buttons.
MessageAnswer consoleMessage(const std::string& caption, const std::string& text, MessageButtons buttons);

} // namespace plat
