#pragma once

#include <cstddef>
#include <span>

#include "system_socket.h"

// The socket calls the shared code makes, each made the system's own way.
// A socket is an int on every system; -1 is none. An error is a number
// that error_text words: errno's on POSIX.

struct opened_socket {
    int descriptor; // -1 when the open failed
    int error;      // why, then
};

// A raw socket of the family and protocol, which never blocks a receive.
opened_socket open_raw_socket(int domain, int protocol);

// Binds the socket to the address; 0, or the error.
int bind_socket(int socket, const sockaddr_storage& address, socklen_t length);

void close_socket(int socket);

// Throws away what is queued on the socket, at most MAX_DISCARDED
// datagrams, so that a host that keeps sending cannot hold the run.
void discard_queued(int socket);

// What a wait found on one socket: something to read, or an error
// pending (on Linux, also a stamp on the error queue).
struct socket_events {
    bool readable;
    bool failed;
};

// The most sockets one wait watches.
constexpr std::size_t MAX_WAITED = 2;

// Waits at most the given milliseconds for something to arrive on any of
// the sockets (up to MAX_WAITED; -1 is passed over) and says what came on
// each, in events. False when nothing did, or the wait failed.
bool wait_for_datagrams(std::span<const int> sockets, int milliseconds,
                        std::span<socket_events> events);

// Waits at most the given milliseconds for the socket's error queue, where
// Linux returns each request it stamped, and nothing else; true when the
// wait ended with an error pending (a stamp, or an error of the socket).
bool wait_for_error_queue(int socket, int milliseconds);

// The reason an error gives, as the command writes it after a call's name.
const char* error_text(int error);

// What follows the command's name when the system refused it a raw socket
// for want of privilege, in the words the system's users know.
const char* missing_privilege_text();
