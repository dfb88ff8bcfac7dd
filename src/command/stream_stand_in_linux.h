#pragma once

// What the C library puts on a standard descriptor that a privileged start
// (AT_SECURE: set-user-ID, or a file capability) found closed, so that no
// file the program opens later takes 0, 1 or 2: glibc /dev/full open for
// writing only on 0, and /dev/null open for reading only on 1 and 2; musl
// /dev/null open for reading and writing on each. The command itself
// opens a closed one on /dev/null and knows that standard output was
// closed, so such a stand-in is taken for the closed descriptor it is.
struct standard_descriptor {
    int number;            // 0, 1 or 2
    int access_mode;       // its status flags & O_ACCMODE
    bool character_device; // fstat's st_mode
    unsigned major;        // fstat's st_rdev
    unsigned minor;
};

// Whether a standard descriptor open so may be a stand-in at all: for
// reading and writing, or only the way its stream is never used.
bool may_stand_in(int number, int access_mode);

// Whether an open standard descriptor of a privileged start is the C
// library's stand-in for a closed one, by Linux's device numbers:
// /dev/null is 1:3, /dev/full 1:7.
bool is_closed_stand_in(const standard_descriptor& descriptor);
