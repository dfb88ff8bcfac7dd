#pragma once

// Between the reads (datagram_io_windows.cpp) and the wait
// (socket_calls_windows.cpp): a socket whose last read failed for a reason
// that may last is not waited on at once again, so that a read that keeps
// failing cannot make every wait return at once.
void note_read_failed(int socket, bool failed);
