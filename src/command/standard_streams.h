#pragma once

#include <cstdio>
#include <string_view>

// Makes the standard streams ready before the sockets are opened. On POSIX
// a descriptor among 0, 1 and 2 that the caller left closed would be taken
// by a socket, and the command would read its targets from the network or
// write its results into the socket, so each closed one gets /dev/null.
// Returns 0, or the error of the open that failed; sets output_closed when
// standard output was closed, whose results are then lost.
// What the C library of a privileged start left on a closed descriptor
// is taken for the closed one it stands for.
int prepare_standard_streams(bool& output_closed);

// Whether an open standard descriptor, its status flags as F_GETFL gives
// them, is what the C library put there for a closed one, as it does for
// a privileged start (see stream_stand_in_linux.h); never where the system
// does not tell.
bool stands_in_for_closed(int descriptor, int flags);

// Waits until the input, which a caller may have left non-blocking, has
// more to read; false where it cannot.
bool wait_for_input(std::FILE* input);

// Writes the whole text through the stream's descriptor, which a caller
// may have left non-blocking, as a terminal another program set so: where
// it has no room, waits for some, at most 3 s each time. Returns 0, or the
// error of the write that failed, EAGAIN when the wait ran out.
int write_whole(std::FILE* output, std::string_view text);

// Whether a failed write's error says that the reader went away, which the
// command ends on without a word, as the signal that ends it elsewhere
// would. POSIX has that signal, and nothing reaches here for it.
bool reader_went_away(int error);

// Writes one message line to the errors' stream, standard error: to a
// Windows console as its characters (messages are UTF-8), anywhere else as
// its bytes through write_whole, so that a message waits for room as the
// results do. One that found none in time is lost, and the run goes on.
void write_message(std::FILE* errors, std::string_view line);
