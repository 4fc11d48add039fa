/*
 * Turns address text into a parsed address, answers local ones from one shared object and keeps
 * every other answer in a map guarded by a mutex. cached() only reads that map, while lookup()
 * fills it and opens the database on its first miss. take_problem() therefore has nothing to tell
 * until such a miss has happened.
 */
#include "app/peer_locations.hpp"

#include <cstring>
#include <utility>

namespace ondrel {

namespace {

const PeerLocationPtr& local_location() {
    static const PeerLocationPtr local = [] {
        PeerLocation location;
        location.local = true;
        return std::make_shared<const PeerLocation>(std::move(location));
    }();
    return local;
}

}  // namespace

std::size_t PeerLocations::AddressHash::operator()(const IpAddress& address) const noexcept {
    std::uint64_t halves[2];
    // Reads 16 bytes, so the address must hold at least that many. Multiplying only one half keeps
    // two equal halves from cancelling out in the xor.
    std::memcpy(halves, address.data(), sizeof halves);
    return static_cast<std::size_t>(halves[0] * 0x9e3779b97f4a7c15ULL ^ halves[1]);
}

PeerLocations::PeerLocations(std::filesystem::path database) : path_(std::move(database)) {}

std::optional<PeerLocationPtr> PeerLocations::cached(std::string_view address) const {
    const std::optional<IpAddress> parsed = ip_address_from_text(address);
    if (!parsed) {
        return std::nullopt;
    }
    if (is_local_address(*parsed)) {
        return local_location();
    }
    std::lock_guard<std::mutex> hold(mutex_);
    if (const auto found = by_address_.find(*parsed); found != by_address_.end()) {
        return found->second;
    }
    return std::nullopt;
}

PeerLocationPtr PeerLocations::lookup(std::string_view address) {
    const std::optional<IpAddress> parsed = ip_address_from_text(address);
    if (!parsed) {
        return nullptr;
    }
    if (is_local_address(*parsed)) {
        return local_location();
    }
    // Held while the database is opened and read, so two threads cannot both open it; cached()
    // waits meanwhile.
    std::lock_guard<std::mutex> hold(mutex_);
    if (const auto found = by_address_.find(*parsed); found != by_address_.end()) {
        return found->second;
    }
    if (!database_) {
        database_ = std::make_unique<LocationDatabase>(path_);
    }
    PeerLocationPtr location;
    if (const std::optional<PeerLocation> found = database_->lookup(*parsed)) {
        location = _shared(*found);
    }
    // A null answer is stored too, so an unknown address is not searched for again.
    by_address_.emplace(*parsed, location);
    return location;
}

std::optional<std::string> PeerLocations::take_problem() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!database_ || database_->is_open() || problem_told_) {
        return std::nullopt;
    }
    problem_told_ = true;
    return database_->problem();
}

PeerLocationPtr PeerLocations::_shared(const PeerLocation& found) {
    // Country "DE" with number 3320 gives the key "DE|3320".
    std::string key = found.country_code;
    key += '|';
    key += std::to_string(found.asn);
    // A new key starts as a null pointer, filled below. The reference stays valid because nothing
    // else is inserted before the return.
    PeerLocationPtr& shared = shared_[key];
    if (!shared) {
        shared = std::make_shared<const PeerLocation>(found);
    }
    return shared;
}

}  // namespace ondrel
