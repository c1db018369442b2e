// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/messages.h"

namespace quillet {

// Carries messages between threads in the order they were posted, with one mutex guarding the
// deque, the wake flag and the hook. Post appends, then signals both a thread blocked in WaitTake
// and the hook, while TryTake serves a caller that must not block. MessageName gives the fixed
// text of an id, or "" for a value outside the enum.
const char* MessageName(MessageId id)
{
    switch (id) {
    case MessageId::DoneError: return "QUILLET_DONEERROR";
    case MessageId::FoundPar: return "QUILLET_FOUNDPAR";
    case MessageId::ParDone: return "QUILLET_PARDONE";
    case MessageId::ParStatus: return "QUILLET_PARSTATUS";
    case MessageId::ParProgress: return "QUILLET_PARPROGRESS";
    case MessageId::ParAddDetails: return "QUILLET_PARADDDETAILS";
    case MessageId::ParNoPars: return "QUILLET_PARNOPARS";
    case MessageId::Remove: return "QUILLET_REMOVE";
    case MessageId::Pause: return "QUILLET_PAUSE";
    }
    return "";
}

void MessageQueue::Post(Message message)
{
    std::function<void()> wake;
    {
        std::lock_guard lock(m_mutex);
        m_messages.push_back(std::move(message));
        // Copied under the lock and called after it is released, so the hook may use the queue
        // itself without a deadlock.
        wake = m_wake;
    }
    m_arrived.notify_all();
    if (wake)
        wake();
}

std::optional<Message> MessageQueue::TryTake()
{
    std::lock_guard lock(m_mutex);
    if (m_messages.empty())
        return std::nullopt;
    Message message = std::move(m_messages.front());
    m_messages.pop_front();
    return message;
}

std::optional<Message> MessageQueue::WaitTake(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // A queued message wins over a wake: it is returned and m_woken stays set, to end the next
    // wait that finds the queue empty.
    if (!m_arrived.wait_for(lock, timeout, [this] { return !m_messages.empty() || m_woken; }) || m_messages.empty()) {
        m_woken = false;
        return std::nullopt;
    }
    Message message = std::move(m_messages.front());
    m_messages.pop_front();
    return message;
}

void MessageQueue::Wake()
{
    {
        std::lock_guard lock(m_mutex);
        // Kept as a flag because a notification alone is lost when no thread is waiting yet.
        m_woken = true;
    }
    m_arrived.notify_all();
}

bool MessageQueue::Empty() const
{
    std::lock_guard lock(m_mutex);
    return m_messages.empty();
}

void MessageQueue::SetWakeHook(std::function<void()> hook)
{
    std::lock_guard lock(m_mutex);
    m_wake = std::move(hook);
}

} // namespace quillet
