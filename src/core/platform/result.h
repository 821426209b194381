#pragma once
// A value or a typed error, for operations that fail as part of their contract. E carries its
// own readable text. Result<std::monostate, E> (Status<E>) for operations without a value.
#include <utility>
#include <variant>

namespace orvelle {

template <typename T, typename E>
class Result
{
public:
    // Default-constructed results hold a default error (awaiting helpers need the constructor).
    Result() : m_data(std::in_place_index<1>) {}
    Result(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : m_data(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T &value() const & { return std::get<0>(m_data); }
    T &value() & { return std::get<0>(m_data); }
    T &&value() && { return std::get<0>(std::move(m_data)); }
    const T &operator*() const & { return value(); }
    T &operator*() & { return value(); }
    const T *operator->() const { return &value(); }
    T *operator->() { return &value(); }
    const E &error() const { return std::get<1>(m_data); }

private:
    std::variant<T, E> m_data;
};

template <typename E>
using Status = Result<std::monostate, E>;

template <typename E>
Status<E> success()
{
    return Status<E>(std::monostate{});
}

} // namespace orvelle
