#pragma once
// Socket flags of Linux that macOS lacks, as no-ops there, for the test clients' own sockets.
#include <sys/socket.h>

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif
#ifndef SOCK_CLOEXEC
#define SOCK_CLOEXEC 0
#endif
