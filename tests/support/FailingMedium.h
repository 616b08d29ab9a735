#pragma once
// A disk whose reads fail after a number of good ones, as an image's library
// or a dying drive fails them: with its own message.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "DiskError.h"
#include "Medium.h"

namespace pondrake::disk {

class FailingMedium final : public Medium {
public:
    FailingMedium(std::shared_ptr<Medium> whole, std::string message)
        : whole_(std::move(whole)), message_(std::move(message)) {}
    // Reads after the next `reads` throw DiskError(message).
    void FailAfter(std::size_t reads) { readsLeft_ = reads; }
    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override {
        if (readsLeft_ == 0) throw DiskError(message_);
        --readsLeft_;
        return whole_->ReadAt(offset, into, size);
    }
    std::uint64_t Size() const override { return whole_->Size(); }

private:
    std::shared_ptr<Medium> whole_;
    std::string message_;
    std::size_t readsLeft_ = std::numeric_limits<std::size_t>::max();
};

}  // namespace pondrake::disk
