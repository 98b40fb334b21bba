// The error numbers our socket code reports and compares (AsyncSocket::LastError
// and the error argument of its notifications). They keep the numbering that
// peers and callers of the classroom protocol have always compared against.
#pragma once

namespace platform {

enum SocketError : int {
  kSocketOk = 0,
  kSocketInterrupted = 10004,
  kSocketBadHandle = 10009,
  kSocketAccessDenied = 10013,
  kSocketBadAddress = 10014,
  kSocketInvalidArgument = 10022,
  kSocketTooManyOpen = 10024,
  kSocketWouldBlock = 10035,
  kSocketMessageTooLong = 10040,
  kSocketAddressInUse = 10048,
  kSocketAddressNotAvailable = 10049,
  kSocketNetworkDown = 10050,
  kSocketNetworkUnreachable = 10051,
  kSocketConnectionAborted = 10053,
  kSocketConnectionReset = 10054,
  kSocketNoBuffers = 10055,
  kSocketAlreadyConnected = 10056,
  kSocketNotConnected = 10057,
  kSocketTimedOut = 10060,
  kSocketConnectionRefused = 10061,
  kSocketHostUnreachable = 10065,
  kSocketHostNotFound = 11001,
  // Any other system error e is reported as kSocketOtherBase + e.
  kSocketOtherBase = 10000,
};

// The number reported for a POSIX errno value.
int SocketErrorCode(int posixError);

}  // namespace platform
