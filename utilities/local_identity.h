// The per-start secrets that keep other users and the user's other browsers
// out of the product's servers: the key the web server asks of the window,
// and the loopback address the site's own requests to itself leave from.
#pragma once

#include <cstddef>
#include <string>

namespace sitebox {

// `bytes` bytes from the kernel's random source in lowercase hexadecimal.
// Raises when the source cannot be read: a guessable secret guards nothing.
std::string NewSecretHex(std::size_t bytes);
// `bytes` raw bytes of the same source, with the same refusal.
std::string RandomBytes(std::size_t bytes);

// A loopback address other than 127.0.0.1, chosen at random in 127.0.0.0/8
// (never a network's first or last address), in dotted form. Linux takes
// every address of that block as its own without any set-up.
std::string NewLoopbackAddress();

}  // namespace sitebox
