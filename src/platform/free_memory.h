#pragma once

namespace zumbrela {

// Hands the memory the C allocator holds free back to the system. Freeing a large list of
// small blocks (the rows of a hundred thousand pictures) leaves them in the allocator's arenas,
// where they would count against the program until the same sizes are asked for again.
void GiveBackFreeMemory() noexcept;

}  // namespace zumbrela
