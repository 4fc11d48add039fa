#pragma once
// The whole JSON value of a stored entry that is not in the form the program
// writes (a hand edit, a member no operation knows, a value of another kind):
// kept as it is, so that every write gives it back unchanged.

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <memory>

namespace ondrel {

// Owns its value on the heap, in the default storage (the value it is made
// from may live in a reader's storage), and copies it with its owner. Used
// like a pointer: empty for an entry held as typed fields.
class AsideValue {
  public:
    AsideValue() noexcept = default;
    explicit AsideValue(boost::json::value&& value)
        : value_(
              std::make_unique<boost::json::value>(std::move(value), boost::json::storage_ptr())) {}
    explicit AsideValue(const boost::json::value& value)
        : value_(std::make_unique<boost::json::value>(value, boost::json::storage_ptr())) {}
    AsideValue(const AsideValue& other)
        : value_(other.value_ ? std::make_unique<boost::json::value>(*other.value_) : nullptr) {}
    AsideValue(AsideValue&& other) noexcept = default;
    AsideValue& operator=(AsideValue other) noexcept {
        value_.swap(other.value_);
        return *this;
    }

    boost::json::value* get() noexcept { return value_.get(); }
    const boost::json::value* get() const noexcept { return value_.get(); }
    boost::json::value* operator->() noexcept { return value_.get(); }
    const boost::json::value* operator->() const noexcept { return value_.get(); }
    boost::json::value& operator*() noexcept { return *value_; }
    const boost::json::value& operator*() const noexcept { return *value_; }
    bool operator==(std::nullptr_t) const noexcept { return value_ == nullptr; }
    void reset() noexcept { value_.reset(); }

  private:
    std::unique_ptr<boost::json::value> value_;
};

}  // namespace ondrel
