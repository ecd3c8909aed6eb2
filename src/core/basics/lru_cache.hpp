#pragma once
// A least-recently-used map bounded by the bytes its entries declare: a
// lookup marks the entry as just used, an insertion evicts the longest
// unused entries until the total fits the budget again (the new entry
// itself always stays, however large). Not locked: its owner serialises use.

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace qy::core {

template <class Key, class Value, class Hash = std::hash<Key>>
class LruCache {
public:
    explicit LruCache(std::size_t budget_bytes) : m_budget(budget_bytes) {}

    // The entry's value, now the most recently used; null when absent. The
    // pointer lives until the next insertion or clear.
    Value* find(const Key& key) {
        const auto it = m_index.find(key);
        if (it == m_index.end()) return nullptr;
        m_order.splice(m_order.begin(), m_order, it->second);
        return &it->second->value;
    }

    // Stores the value under the key (replacing an older one) as the most
    // recently used entry, then evicts from the least recently used end.
    void insert(Key key, Value value, std::size_t bytes) {
        if (const auto it = m_index.find(key); it != m_index.end()) {
            m_bytes -= it->second->bytes;
            m_order.erase(it->second);
            m_index.erase(it);
        }
        m_order.push_front(Entry{key, std::move(value), bytes});
        m_index.emplace(std::move(key), m_order.begin());
        m_bytes += bytes;
        trim();
    }

    void set_budget(std::size_t budget_bytes) {
        m_budget = budget_bytes;
        trim();
    }
    void clear() {
        m_index.clear();
        m_order.clear();
        m_bytes = 0;
    }
    std::size_t size() const { return m_index.size(); }
    std::size_t bytes() const { return m_bytes; }
    std::size_t budget() const { return m_budget; }

private:
    struct Entry {
        Key key;
        Value value;
        std::size_t bytes;
    };

    void trim() {
        while (m_bytes > m_budget && m_order.size() > 1) {
            const Entry& last = m_order.back();
            m_bytes -= last.bytes;
            m_index.erase(last.key);
            m_order.pop_back();
        }
    }

    std::size_t m_budget;
    std::size_t m_bytes = 0;
    std::list<Entry> m_order;  // most recently used first
    std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> m_index;
};

// An LruCache shared between threads: every call takes the lock, and
// locked() runs several steps under one. Values are copied out (shared
// pointers, typically), so a hit stays valid after later insertions.
template <class Key, class Value, class Hash = std::hash<Key>>
class SharedLruCache {
public:
    explicit SharedLruCache(std::size_t budget_bytes) : m_lru(budget_bytes) {}

    std::optional<Value> find(const Key& key) {
        std::lock_guard lock(m_mutex);
        if (Value* hit = m_lru.find(key)) return *hit;
        return std::nullopt;
    }
    void insert(Key key, Value value, std::size_t bytes) {
        std::lock_guard lock(m_mutex);
        m_lru.insert(std::move(key), std::move(value), bytes);
    }
    // f(LruCache&) with the lock held; returns what f returns.
    template <class F>
    decltype(auto) locked(F&& f) {
        std::lock_guard lock(m_mutex);
        return f(m_lru);
    }

private:
    std::mutex m_mutex;
    LruCache<Key, Value, Hash> m_lru;
};

}  // namespace qy::core
