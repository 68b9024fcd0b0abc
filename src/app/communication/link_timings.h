#pragma once

#include <QtGlobal>

#include <chrono>
#include <cstddef>

// Time constants of the arm link.
struct LinkTimings {
    // createCommunicator hands the link back after this pause, connected or not.
    std::chrono::milliseconds createDelay{500};
    // A text ping every period on the working link.
    std::chrono::milliseconds heartbeatPeriod{8000};
    // sendRawText gives up waiting for the connection after this.
    std::chrono::milliseconds connectWait{8000};
    // dispose waits this long for the close handshake, then aborts.
    std::chrono::milliseconds closeWait{1000};
};

// Size limits of the arm link.
struct LinkLimits {
    // Larger messages are dropped (logged); the link goes on.
    qint64 maxMessageBytes = 1 << 20;
    // Beyond this the WebSocket client itself gives up on the connection.
    qint64 hardMessageBytes = 16 << 20;
    // Items held for a stream's first listener.
    size_t holdLimit = 256;
};
