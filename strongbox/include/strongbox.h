/* strongbox: the classroom room and file server library.
 *
 * A server program loads libstrongbox.so and drives it through the five functions
 * below. The library listens on one TCP port, lets each connection join a room,
 * relays the members' packets inside their room, stores the files they upload and
 * sends them back on download requests.
 *
 * Threading: the first Sbx_StartServer starts the server's own event-loop thread,
 * which handles every connection, download and timer; the library takes no
 * other thread, however many downloads run. The five functions may be called
 * from any thread of the host (one call at a time is handed to that thread and
 * waited for); the host needs no event loop of its own. The thread ends when
 * the library is unloaded or the process exits.
 *
 * Settings come from the environment (a host that sets nothing gets the
 * defaults):
 *   STRONGBOX_LISTEN_ADDRESS  IPv4 address to listen on; unset or empty: all
 *                             addresses. Read when the listening socket is made.
 *   STRONGBOX_STORAGE         folder for uploaded files, created when missing;
 *                             unset or empty: the folder "temp/" beside this
 *                             library. Read by the first Sbx_StartServer.
 *   STRONGBOX_MAX_UPLOAD      largest upload size a member may declare, in bytes
 *                             (1 to 4294967295); default 268435456 (256 MiB).
 *   STRONGBOX_JOIN_TIMEOUT    seconds a new connection may take to join a room,
 *                             link to a member or ask for a download before it is
 *                             closed (1 to 3600); default 30.
 *   STRONGBOX_SECRET_FILE     a file whose bytes (one trailing line feed removed,
 *                             at least 32) are the secret that signs join tokens;
 *                             every room then admits only logins whose account
 *                             line is a valid token (a JSON Web Token, HS256) for
 *                             it. Unset or empty: open rooms. A file that cannot
 *                             be read, is readable by group or others or is too
 *                             short makes Sbx_StartServer fail.
 * The last three are read by the first Sbx_StartServer; a number out of range is
 * ignored.
 *
 * Downloads are sent from the event-loop thread as fast as each peer reads; each
 * holds at most 256 KiB of socket buffer, at most 200 send at once from one peer
 * address and 1000 in all, and the others wait their turn. A download that can
 * send nothing for 10 seconds (waiting its turn included) is closed.
 *
 * Storage: one server uses a folder at a time (a lock file in it). When it
 * starts, it removes the files that an earlier run left there: partial uploads in
 * "incoming/" and stored files (named "<hex>$<hex>$<hex>[.ext]"). Stored files
 * are never opened through symbolic links.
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
 * 1 on success, 0 when the listening socket cannot be made or STRONGBOX_SECRET_FILE
 * names no usable secret. */
SBX_API int Sbx_StartServer(int port, int room);

/* Closes every connection of `room`, deletes its stored files and removes it.
 * Non-zero when the room existed, 0 otherwise (nothing changes then). */
SBX_API int Sbx_StopServer(int room);

/* Clears the running flag: running downloads are closed, and new ones send nothing
 * until the next Sbx_StartServer. Connections and rooms are not touched. */
SBX_API void Sbx_InitApp(void);

/* The live connection count: accepted connections that have not yet been closed
 * (by the peer or by the server), handed to a download, or refused by a link
 * request naming an unknown room. */
SBX_API int Sbx_Count(void);

/* Stops serving: closes the listening socket, every connection and every running
 * download, and removes every room with its stored files. */
SBX_API void Sbx_Close(void);

#define STRONGBOX_ENV_LISTEN_ADDRESS "STRONGBOX_LISTEN_ADDRESS"
#define STRONGBOX_ENV_STORAGE "STRONGBOX_STORAGE"
#define STRONGBOX_ENV_MAX_UPLOAD "STRONGBOX_MAX_UPLOAD"
#define STRONGBOX_ENV_JOIN_TIMEOUT "STRONGBOX_JOIN_TIMEOUT"
#define STRONGBOX_ENV_SECRET_FILE "STRONGBOX_SECRET_FILE"

#ifdef __cplusplus
}
#endif

#endif /* STRONGBOX_H */
