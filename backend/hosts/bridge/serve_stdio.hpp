#pragma once

namespace qel {

// qel-bridge's whole life between the platform's set-up and its end: the
// command table and task runtime behind the JSON-lines protocol, reading
// requests from `input_fd` and writing answers and events to standard output
// until the input ends. Returns with the output closed; session threads may
// still run, so the caller ends the process at once.
void serve_stdio(int input_fd);

}  // namespace qel
