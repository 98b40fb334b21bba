/* strongbox: the classroom room and file server library.
 *
 * A server program loads libstrongbox.so and drives it through the five functions
 * below. The library listens on one TCP port, lets each connection join a room,
 * relays the members' packets inside their room, stores the files they upload and
 * sends them back on download requests.
 *
 * Threading: the host must run a Qt event loop (QCoreApplication) on the thread that
 * calls these functions; every socket notification is handled on that thread. Only
 * downloads run on threads of their own.
 *
 * Settings read from the environment when Sbx_StartServer creates the listening
 * socket (they are not part of the function signatures, so a host that sets
 * nothing gets the defaults):
 *   STRONGBOX_LISTEN_ADDRESS  IPv4 address to listen on; unset or empty: all addresses.
 *   STRONGBOX_STORAGE         folder for uploaded files; created when missing.
 *                             Unset or empty: the folder "temp/" beside this library.
 */
#ifndef STRONGBOX_H
#define STRONGBOX_H

#ifdef STRONGBOX_BUILDING_LIBRARY
#define SBX_API __attribute__((visibility("default")))
#else
#define SBX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Serves `room` (created when it does not exist yet) and listens on `port` if no
 * listening socket exists yet (a later call with another port keeps the first one).
 * 1 on success, 0 when the listening socket cannot be made or no Qt event loop
 * exists for this thread. */
SBX_API int Sbx_StartServer(int port, int room);

/* Closes every connection of `room`, deletes its stored files and removes it.
 * Non-zero when the room existed, 0 otherwise (nothing changes then). */
SBX_API int Sbx_StopServer(int room);

/* Stops downloads that are running; the server keeps serving. */
SBX_API void Sbx_InitApp(void);

/* Connections currently open and held by the server (pending, in a room). */
SBX_API int Sbx_Count(void);

/* Stops serving: closes the listening socket and every connection, removes every
 * room with its stored files, and waits for running downloads to end. */
SBX_API void Sbx_Close(void);

#define STRONGBOX_ENV_LISTEN_ADDRESS "STRONGBOX_LISTEN_ADDRESS"
#define STRONGBOX_ENV_STORAGE "STRONGBOX_STORAGE"

#ifdef __cplusplus
}
#endif

#endif /* STRONGBOX_H */
