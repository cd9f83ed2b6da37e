#include "http/veille.h"

#include <sched.h>

#include <boost/asio/io_context.hpp>

thread_local Horloge::time_point veille_jusqua{};

void faire_tourner(boost::asio::io_context& io) {
  for (;;) {
    try {
      while (io.run_one()) {
        while (Horloge::now() < veille_jusqua)
          if (io.poll_one() == 0) sched_yield();
      }
      return;
    } catch (...) {
      // One connection's fault (memory exhausted) must not stop the others.
    }
  }
}
