#pragma once
// Holds the test cluster's WAL writer stopped for the object's life, so that the log of an
// asynchronous commit reaches the disk only when a session asks for it (a synchronous commit
// or a flush): a test then sees whether the code under test asked. A helper process resumes
// the writer when the object goes or when the test process ends, however it ends.
#include <sys/types.h>

#include "config/config.h"

namespace tivra::testsupport {

class GravadorDoLogParado {
 public:
  // Does nothing (Parado() false) unless the cluster of `cfg` runs on this machine and its
  // writer may be signalled from here.
  explicit GravadorDoLogParado(const config::Database& cfg);
  ~GravadorDoLogParado();
  GravadorDoLogParado(const GravadorDoLogParado&) = delete;
  GravadorDoLogParado& operator=(const GravadorDoLogParado&) = delete;

  bool Parado() const { return gravador_ > 0; }

 private:
  pid_t gravador_ = -1, vigia_ = -1;
  int aviso_ = -1;  // closing it, or this process ending, resumes the writer
};

}  // namespace tivra::testsupport
