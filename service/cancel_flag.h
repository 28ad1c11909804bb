#pragma once

#include <atomic>
#include <memory>

namespace service {

// Shared between a worker's call and the thread that may stop it: setting it to true makes the
// transfer in progress (or the next one) end at once with ServiceAbort. An empty pointer means
// the call cannot be cancelled.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline CancelFlag makeCancelFlag() { return std::make_shared<std::atomic<bool>>(false); }

inline bool isCancelled(const CancelFlag& flag) { return flag && flag->load(std::memory_order_relaxed); }

} // namespace service
