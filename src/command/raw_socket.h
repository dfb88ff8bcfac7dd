#pragma once

#include "prober/socket_calls.h"

// Owns the raw socket's descriptor and closes it on every path out.
struct raw_socket {
    int descriptor;

    explicit raw_socket(int opened) : descriptor(opened) {}
    raw_socket(const raw_socket&) = delete;
    raw_socket& operator=(const raw_socket&) = delete;
    ~raw_socket() { close_now(); }

    bool is_open() const { return descriptor >= 0; }
    void close_now()
    {
        if (descriptor >= 0)
            close_socket(descriptor);
        descriptor = -1;
    }
};
