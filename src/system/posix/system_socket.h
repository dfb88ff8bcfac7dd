#pragma once

// The system's socket types, constants and address conversions, for the
// shared code: on every system but Windows, the POSIX headers. CMake puts
// this folder or Windows's on the include path.

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
