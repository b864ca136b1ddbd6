// Blocks per thread number. See thread_blocks.h.
#include "thread_blocks.h"

#include "platform.h"

namespace hookrec {
namespace {

// Carved in groups from zero-filled memory inside the lock.
inline constexpr unsigned kBlocksPerGroup = 64;
ThreadBlock* block_groups[(trace::kMaxThread + kBlocksPerGroup) / kBlocksPerGroup];

}  // namespace

ThreadBlock* BlockOf(int number) {
  ThreadBlock*& group = block_groups[number / kBlocksPerGroup];
  if (group == nullptr)
    group = static_cast<ThreadBlock*>(AllocBlock(kBlocksPerGroup * sizeof(ThreadBlock)));
  return group == nullptr ? nullptr : group + number % kBlocksPerGroup;
}

ThreadBlock* BlockIfAny(int number) {
  ThreadBlock* group = block_groups[number / kBlocksPerGroup];
  return group == nullptr ? nullptr : group + number % kBlocksPerGroup;
}

}  // namespace hookrec
