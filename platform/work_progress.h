// Someone waiting for a long piece of work: told how far it has come, and
// able to stop it.
#pragma once

#include <cstddef>

class WorkProgress {
 public:
  // `done` of `total` units of the work are finished; `done` never falls.
  // Called on the thread that started the work, between the pieces it does
  // itself and every little while as it waits for the others. Returns false
  // to stop the work: pieces already begun end, no new one starts, and the
  // work reports failure. Must not throw.
  virtual bool report(std::size_t done, std::size_t total) = 0;

 protected:
  ~WorkProgress() = default;
};
