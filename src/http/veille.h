// How an Asio thread waits for the answers of the request threads it started.
#pragma once

#include <chrono>

namespace boost::asio {
class io_context;
}

using Horloge = std::chrono::steady_clock;

// After starting a request thread, its Asio thread polls for the answer this long before it
// sleeps again: most answers come back within it, and waking a sleeping Asio thread from the
// request thread cost about a fifth of a keep-alive exchange. Polling yields the processor, so
// a request thread placed on the same one still runs.
constexpr auto VEILLE_REPONSE = std::chrono::microseconds(200);
extern thread_local Horloge::time_point veille_jusqua;  // the Asio thread's

// An Asio thread's loop, until its context runs out of work.
void faire_tourner(boost::asio::io_context& io);
