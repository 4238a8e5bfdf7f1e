// The encodings of a Tiled layer's data, written from their definitions
// (base64 as RFC 4648 gives it, zlib and gzip streams from zlib itself),
// for the tests that build Tiled maps.
#ifndef TESTS_LAYER_DATA_H_
#define TESTS_LAYER_DATA_H_

#include <string>

std::string base64(const std::string& bytes);
// A zlib stream of bytes, or a gzip one, at the given level.
std::string deflated(const std::string& bytes, bool gzip, int level = 9);

#endif  // TESTS_LAYER_DATA_H_
