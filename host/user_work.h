// The outputs that replace a file holding the user's own work: a map or
// a tileset the user drew or set in an editor, brought into step by a
// run. Every program creates them through this one function.
#ifndef HOST_USER_WORK_H_
#define HOST_USER_WORK_H_

#include <string>

#include "host/output_file.h"

inline bool create_user_work(OutputFile* file, const std::string& target) {
  return file->create(target);
}

#endif  // HOST_USER_WORK_H_
