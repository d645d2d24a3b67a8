#pragma once

namespace vorlix {

// Large blocks (decoded pictures, their scaled copies, downloaded bodies) are mapped from the
// system on their own and handed back the moment they are freed. The C library otherwise raises
// that size limit each time such a block is freed, after which pictures land in the heaps of the
// threads that decoded them, and what a closed page freed stays resident. Called when the root
// state is made, before any page opens; calling it again changes nothing.
void keepLargeBlocksMapped();

// The size from which a block is mapped on its own: a 128 x 128 picture.
inline constexpr int kMappedBlockSize = 64 * 1024;

}  // namespace vorlix
