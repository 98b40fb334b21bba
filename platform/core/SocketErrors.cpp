/*
 * Translates POSIX errno values into the socket error numbers declared in SocketErrors.h, so
 * callers compare against the same constants whatever the system reported.
 */
#include "platform/SocketErrors.h"

#include <cerrno>

namespace platform {

int SocketErrorCode(int posixError) {
  switch (posixError) {
    case 0: return kSocketOk;
    // EAGAIN gets its own case only where it differs from EWOULDBLOCK, because a duplicate case
    // value would not compile. A non-blocking connect still under way (EINPROGRESS, EALREADY) also
    // reads as would-block.
    case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
    case EINPROGRESS:
    case EALREADY: return kSocketWouldBlock;
    case EINTR: return kSocketInterrupted;
    case EBADF: return kSocketBadHandle;
    case EACCES: return kSocketAccessDenied;
    case EFAULT: return kSocketBadAddress;
    case EINVAL: return kSocketInvalidArgument;
    case EMFILE: return kSocketTooManyOpen;
    case EMSGSIZE: return kSocketMessageTooLong;
    case EADDRINUSE: return kSocketAddressInUse;
    case EADDRNOTAVAIL: return kSocketAddressNotAvailable;
    case ENETDOWN: return kSocketNetworkDown;
    case ENETUNREACH: return kSocketNetworkUnreachable;
    case ECONNABORTED: return kSocketConnectionAborted;
    case ECONNRESET:
    // A write to a closed peer (EPIPE) is reported the same way as a reset.
    case EPIPE: return kSocketConnectionReset;
    case ENOBUFS: return kSocketNoBuffers;
    case EISCONN: return kSocketAlreadyConnected;
    case ENOTCONN: return kSocketNotConnected;
    case ETIMEDOUT: return kSocketTimedOut;
    case ECONNREFUSED: return kSocketConnectionRefused;
    case EHOSTUNREACH: return kSocketHostUnreachable;
    // An unlisted error is offset from kSocketOtherBase: errno 2 gives 10002.
    default: return kSocketOtherBase + posixError;
  }
}

}  // namespace platform
