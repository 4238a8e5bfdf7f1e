// What the tests of output files share: old and new contents, and a file
// written whole and finished, ready to go into place.
#ifndef TESTS_OUTPUTS_H_
#define TESTS_OUTPUTS_H_

#include <string>

#include "host/output_file.h"
#include "tests/builders.h"

inline const Bytes kOld = {'o', 'l', 'd'};
inline const Bytes kNew = {'n', 'e', 'w', '!'};

inline bool write_whole(OutputFile& file, const std::string& target,
                        const Bytes& bytes) {
  return file.create(target) && file.write(bytes.data(), bytes.size()) &&
         file.finish();
}

#endif  // TESTS_OUTPUTS_H_
