// The block search as its definition reads, pixel by pixel, without any
// speed-up: the oracle of the production search in the tests, and the
// "before" of the benchmark. Windows that leave the map are skipped, as in
// the production search.
#pragma once

#include <cstdint>

#include "BlockMatching.h"
#include "CeilingMap.h"
#include "ImageData.h"

namespace overhead_locator::literal {

// The sum over the block of (block - map) where the block is brighter; -1
// when the block does not lie wholly inside the map.
std::int64_t score(const ImageData& map, const ImageData& block, std::int64_t x, std::int64_t y);

// The search around the map pose, scored with score(); `best` gets the
// lowest score (-1 when no window lies inside the map).
SignedOdometry matching(const BlockMatching& matcher, const CeilingMap& map, const ImageData& half, int extra,
                        std::int64_t* best);

// One tracking step with that search, on a matcher whose table already
// fits the frame: halve and mirror, search, move the pose. False, with the
// pose unchanged, when no window lies inside the map.
bool tracking(const BlockMatching& matcher, CeilingMap* map, const ImageData& frame, ImageData* half);

}  // namespace overhead_locator::literal
