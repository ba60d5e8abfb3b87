/*
 * Forwards to `available_decode_paths`, passing its span on without copying the paths.
 */
#include "decode_paths_under_test.h"

std::span<const DecodePath> decode_paths_under_test() { return available_decode_paths(); }
