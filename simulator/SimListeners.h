#pragma once
// The listeners of one kind of change in the kernel model (a streaming state, a rate, a
// device count). Publish calls them without holding the table's lock, so a listener may
// call back into the model, add or remove listeners, or publish again. Once Remove
// returns, its listener is not called any more and no call of it is still running on
// another thread: whoever owns what the listener touches may destroy it then. Removing a
// listener from inside its own call returns at once (the call that runs is the caller's).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

template <typename... Args> class SimListeners {
public:
    using Listener = std::function<void(Args...)>;
    using Id = uint64_t;

    // Ends one registration when it goes out of scope.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(SimListeners& listeners, Id id) : m_listeners(&listeners), m_id(id) {}
        ~Subscription() { Reset(); }
        Subscription(Subscription&& other) noexcept
            : m_listeners(std::exchange(other.m_listeners, nullptr)), m_id(std::exchange(other.m_id, 0))
        {
        }
        Subscription& operator=(Subscription&& other) noexcept
        {
            if (this != &other) {
                Reset();
                m_listeners = std::exchange(other.m_listeners, nullptr);
                m_id = std::exchange(other.m_id, 0);
            }
            return *this;
        }
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

        void Reset()
        {
            if (m_listeners != nullptr) {
                m_listeners->Remove(m_id);
                m_listeners = nullptr;
                m_id = 0;
            }
        }

    private:
        SimListeners* m_listeners = nullptr;
        Id m_id = 0;
    };

    Id Add(Listener listener)
    {
        auto entry = std::make_shared<Entry>();
        entry->listener = std::move(listener);
        std::lock_guard<std::mutex> lock(m_mutex);
        entry->id = m_nextId++;
        m_entries.push_back(entry);
        return entry->id;
    }

    void Remove(Id id)
    {
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
                if ((*it)->id == id) {
                    entry = std::move(*it);
                    m_entries.erase(it);
                    break;
                }
            }
        }
        if (entry) {
            // Waits for a call that runs on another thread; recursive, so that a listener
            // may remove itself.
            std::lock_guard<std::recursive_mutex> calling(entry->calling);
            entry->removed = true;
        }
    }

    void Publish(Args... args)
    {
        std::vector<std::shared_ptr<Entry>> entries;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            entries = m_entries;
        }
        for (const std::shared_ptr<Entry>& entry : entries) {
            std::lock_guard<std::recursive_mutex> calling(entry->calling);
            if (!entry->removed) {
                entry->listener(args...);
            }
        }
    }

private:
    struct Entry {
        Id id = 0;
        Listener listener;
        std::recursive_mutex calling; // held while the listener runs
        bool removed = false;         // under calling
    };

    std::mutex m_mutex;
    std::vector<std::shared_ptr<Entry>> m_entries;
    Id m_nextId = 1;
};
